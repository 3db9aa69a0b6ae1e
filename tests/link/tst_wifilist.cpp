// The module list dialog on its own: every column shows its longest value, the last column takes
// what is left, the dialog can be resized, and each row's state mark can be read as words.
#include "frmWiFiListU.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <QtTest>

// Each private slot is one QtTest case; a slot ending in _data supplies the rows for the slot of
// the same name.
class TstWiFiList : public QObject
{
    Q_OBJECT
private slots:
    void columnsShowTheirLongestValue_data();
    void columnsShowTheirLongestValue();
    void lastColumnTakesWhatIsLeft();
    void stateInWords();
};

namespace {

// Builds one list entry; esp sets isESP, which decides whether an unmarked row reads "ESP module"
// or "generic module".
TWIFIitem module(const QString& ip, const QString& port, const QString& name, const QString& baud, bool esp)
{
    TWIFIitem m;
    m.IP = ip;
    m.Port = port;
    m.Name = name;
    m.Baudrate = baud;
    m.isESP = esp;
    return m;
}

// Pixels a cell's text needs in the list's font (the view's own padding comes on top).
int textWidth(const QTreeWidget* list, const QString& text)
{
    return list->fontMetrics().horizontalAdvance(text);
}

} // namespace

// The second row's long values force every column, and so the dialog, to grow past the widths the
// first row needs.
void TstWiFiList::columnsShowTheirLongestValue_data()
{
    QTest::addColumn<TWIFIList>("modules");
    QTest::newRow("usual values") << TWIFIList{module("10.77.0.11", "8899", "VELMO-WIFI", "115200", true),
                                               module("10.77.0.12", "8899", "GENERIC-2", "9600", false)};
    QTest::newRow("long values") << TWIFIList{module("192.168.100.200", "65535", "VELMO-WIFI-LIVING-ROOM-2", "2000000", true)};
}

void TstWiFiList::columnsShowTheirLongestValue()
{
    QFETCH(TWIFIList, modules);
    TfrmWiFiList d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // No IP is passed here, so no row is marked connected; the test checks only column widths.
    d.FillList(modules, int(modules.size()), false, QString());
    QTreeWidget* list = d.ListView1;
    QTRY_VERIFY(list->isVisible());
    QHeaderView* header = list->header();
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        // Only columns 1 to 4 hold text values; column 0 carries the state mark checked in
        // stateInWords.
        for (int c = 1; c <= 4; ++c) {
            const QString text = list->topLevelItem(row)->text(c);
            // The text advance leaves out the view's padding, so this is only a lower bound on the
            // width the column needs.
            QVERIFY2(header->sectionSize(c) >= textWidth(list, text),
                     qPrintable(QStringLiteral("column %1 is %2 px for \"%3\"").arg(c).arg(header->sectionSize(c)).arg(text)));
            // not cut off by the dialog's edge either (once the widened dialog is laid out)
            QTRY_VERIFY2(header->sectionViewportPosition(c) + header->sectionSize(c) <= list->viewport()->width(),
                         qPrintable(QStringLiteral("column %1 ends at %2, past the visible %3 px")
                                        .arg(c)
                                        .arg(header->sectionViewportPosition(c) + header->sectionSize(c))
                                        .arg(list->viewport()->width())));
        }
    }
}

void TstWiFiList::lastColumnTakesWhatIsLeft()
{
    TfrmWiFiList d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    d.FillList({module("10.77.0.11", "8899", "VELMO-WIFI", "115200", true)}, 1, false, QString());
    QTreeWidget* list = d.ListView1;
    QHeaderView* header = list->header();
    // If the minimum and maximum widths were equal, the resize below would be clamped and the last
    // column could not grow.
    QVERIFY2(d.minimumWidth() < d.maximumWidth(), "the dialog cannot be widened");
    const auto lastEnd = [&] { return header->sectionViewportPosition(4) + header->sectionSize(4); };
    // The last column ends exactly at the viewport's right edge, with no gap and no overflow.
    QTRY_COMPARE(lastEnd(), list->viewport()->width());
    const int before = header->sectionSize(4);
    // Only the width change matters to the columns. For example, a last column of 200 px is
    // expected to become 350 px while columns 0 to 3 stay put.
    d.resize(d.width() + 150, d.height() + 40);
    QTRY_COMPARE(lastEnd(), list->viewport()->width());
    QCOMPARE(header->sectionSize(4), before + 150);
    QCOMPARE(header->sectionSize(3), 154); // the others keep their widths
}

void TstWiFiList::stateInWords()
{
    TfrmWiFiList d;
    const TWIFIList modules{module("10.77.0.11", "8899", "ESP-1", "115200", true),
                            module("10.77.0.12", "8899", "GENERIC-2", "115200", false),
                            module("10.77.0.13", "8899", "ESP-3", "115200", true)};
    // The IP matches the third module, so row 2 reads "connected"; rows 0 and 1 fall back to their
    // isESP kind.
    d.FillList(modules, 3, true, QStringLiteral("10.77.0.13"));
    QTreeWidget* list = d.ListView1;
    const QStringList expected{"ESP module", "generic module", "connected"};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(TfrmWiFiList::ItemStateName(list->topLevelItem(i)), expected[i]);
        // The same words must reach assistive tools through column 0's accessible text.
        QCOMPARE(list->model()->index(i, 0).data(Qt::AccessibleTextRole).toString(), expected[i]);
    }
    // the words follow the mark
    d.DeselectAllIp();
    // Once unmarked, row 2 falls back to the ESP kind from its isESP flag.
    QCOMPARE(TfrmWiFiList::ItemStateName(list->topLevelItem(2)), QStringLiteral("ESP module"));
    // Marking by IP moves the connected state to row 1, the generic module.
    d.ZaznaczIP(QStringLiteral("10.77.0.12"));
    QCOMPARE(TfrmWiFiList::ItemStateName(list->topLevelItem(1)), QStringLiteral("connected"));
}

// QTEST_MAIN creates a full application object, which the dialogs shown above need.
QTEST_MAIN(TstWiFiList)
#include "tst_wifilist.moc"
