// "Use Velmo WiFi Firmware" as a user meets it: tick the box, double-click a version in the
// catalogue dialog, WRITE the prepared firmware to the flasher stand-in's virtual chip.
#include "DvAppSettings.h"
#include "EspStandin.h"
#include "FirmwareArchive.h"
#include "FirmwareCatalogue.h"
#include "LocalHttpServer.h"
#include "LogConsole.h"
#include "PortComboBox.h"
#include "TestEnv.h"
#include "TestFiles.h"
#include "Unit1.h"
#include "WindowFixture.h"
#include "frmFirmwareSelectU.h"
#include "mxStorage.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QHash>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <cmath>

using namespace TestFiles;

namespace {
// Path prefix on the local server under which version archives such as user_1_7.zip are served.
const QString kArchives = QStringLiteral("/download/velmo_wifi_firmware/");

// WCAG's contrast ratio of two colours (1 to 21).
double contrast(QColor a, QColor b)
{
    // Relative luminance of sRGB colours. Example: white gives 1 and black gives 0, so their ratio
    // is 1.05 / 0.05 = 21.
    const auto luminance = [](QColor c) {
        const auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
    };
    double l1 = luminance(a), l2 = luminance(b);
    // The lighter colour goes on top so the ratio is never below 1.
    if (l1 < l2)
        std::swap(l1, l2);
    return (l1 + 0.05) / (l2 + 0.05);
}

// How well a cell's text stands out: its most common colour is the background, the pixel that
// differs from it most is the text. The cell's edges (grid lines, focus frame) are left out.
double textContrast(const QImage& cell)
{
    const QImage img = cell.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    // Skips a 2-pixel border. A cell 4 pixels or smaller leaves counts empty, and the result is
    // then 1.
    for (int y = 2; y < img.height() - 2; ++y)
        for (int x = 2; x < img.width() - 2; ++x)
            ++counts[img.pixel(x, y)];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    // Every colour found is compared with the background, anti-aliased pixels included, and the
    // largest ratio wins. Starting at 1 keeps a single-colour cell at 1.
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, contrast(QColor(it.key()), QColor(background)));
    return best;
}

} // namespace

class TstCatalogue : public QObject
{
    Q_OBJECT
    TWindowFixture FWin;
    QTemporaryDir FState;
    std::unique_ptr<TLocalHttpServer> FServer;

    TForm1* createWindow()
    {
        // The server address is saved before the window exists so the form picks it up; RemovePath
        // keeps the scheme, host and port.
        TDvAppSettings().SaveRegINI(QStringLiteral("DownloadServer"), FServer->url("/").toString(QUrl::RemovePath));
        TForm1* f = FWin.create();
        // The maker's built-in image: a synthetic one of our own (the build carries the rest).
        TmxStoredItem* item = f->mxStorage1->StoredItems().Add();
        item->SetName(QStringLiteral("~DF38BH9B04E0G83F09794.TMP"));
        item->LoadFromFile(FState.filePath(QStringLiteral("~DF38BH9B04E0G83F09794.TMP")));
        f->PageControl->setCurrentIndex(1);
        return f;
    }

    // Double-clicks the row of a version where the user sees it.
    static bool doubleClickVersion(const QString& version)
    {
        // A hidden list returns false so the calling QVERIFY fails. Versions are matched on column
        // 2.
        QTreeWidget* list = frmFirmwareSelect->ListView1;
        if (!list->isVisible())
            return false;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = list->topLevelItem(i);
            if (item->text(2) != version)
                continue;
            const QPoint at = list->visualItemRect(item).center();
            // The single click selects the row before the double click acts on it.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
            return true;
        }
        return false;
    }

    static bool consoleHas(const TForm1* f, const QString& line)
    {
        return TWindowFixture::consoleLines(f).contains(line);
    }

private slots:
    void initTestCase()
    {
        TestEnv::preferTestPrograms();
        qputenv(EspStandin::kStateDirVar, FState.filePath(QStringLiteral("flash")).toLocal8Bit());
        qputenv(EspStandin::kDelayVar, "0");
        QVERIFY(writeFile(FState.filePath("~DF38BH9B04E0G83F09794.TMP"), randomBytes(3000, 3)));
    }

    void init()
    {
        // A new server per test gives fresh routes and an empty request log. The list's second
        // entry carries only a date and a version.
        FServer = std::make_unique<TLocalHttpServer>();
        FServer->setRoute(TFirmwareCatalogue::ListPath(), 200,
                          "2023-11-02 10:15 | 1.7 | Fixes | yes\r\n2023-12-01 | 1.8\r\n\r\n");
        // Only the 1.7 archive has a route here.
        FServer->setRoute(kArchives + "user_1_7.zip", 200, FirmwareArchive::make("1.7"));
    }

    void cleanup()
    {
        // The window goes before the server it talks to. Removing the marker keeps service mode
        // from leaking into the next test.
        FWin.destroy();
        FServer.reset();
        QFile::remove(QCoreApplication::applicationDirPath() + QStringLiteral("/secure.txt"));
    }

    void chooseAVersionThenWriteIt()
    {
        TForm1* f = createWindow();
        CLICK_VISIBLE(f->cbxUseVelmoFirmware);
        QVERIFY(frmFirmwareSelect->isVisible());
        QVERIFY(!f->btnImport->isEnabled());
        QTRY_VERIFY(frmFirmwareSelect->ListView1->isVisible());
        QTreeWidget* list = frmFirmwareSelect->ListView1;
        QCOMPARE(list->topLevelItemCount(), 3);
        QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("2023-11-02 10:15"));
        QCOMPARE(list->topLevelItem(0)->text(4), QStringLiteral("yes"));
        QCOMPARE(list->topLevelItem(1)->text(3), QString());

        QVERIFY(doubleClickVersion(QStringLiteral("1.7")));
        QCOMPARE(frmFirmwareSelect->windowTitle(), QStringLiteral("Velmo WiFi Firmware selected: 1.7"));
        QVERIFY(!f->btnStartUpload->isEnabled());
        // Row 0 holds version 1.7, the one being fetched.
        QCOMPARE(frmFirmwareSelect->RowStateImage(0), TFirmwareCatalogue::kImageFetching);
        // A second double click while this one is fetched changes nothing.
        QVERIFY(doubleClickVersion(QStringLiteral("1.8")));
        QTRY_VERIFY_WITH_TIMEOUT(consoleHas(f, QStringLiteral("Firmware ready to use")), 10000);
        QCOMPARE(TWindowFixture::colourOfLine(f, QStringLiteral("Firmware ready to use")), ConsoleColor::Green);
        // The last request is still the 1.7 archive, and nothing was logged for 1.8, so the second
        // double click started no fetch.
        QCOMPARE(FServer->requests().last().Path, kArchives + "user_1_7.zip");
        QVERIFY(!consoleHas(f, QStringLiteral("Downloading \"user_1_8.zip\", wait... ")));
        QCOMPARE(frmFirmwareSelect->RowStateImage(0), TFirmwareCatalogue::kImagePrepared);
        QVERIFY(f->lbVelmoFW->isVisible());
        QCOMPARE(f->lbVelmoFW->text(), QStringLiteral("ver:1.7"));
        QVERIFY(f->btnStartUpload->isEnabled());
        QVERIFY(!QApplication::overrideCursor());

        const QString port = QStringLiteral("/dev/ttyUSB7");
        f->cbUploadPort->setEditText(port);
        CLICK_VISIBLE(f->btnStartUpload);
        QVERIFY(consoleHas(f, QStringLiteral("Writing FLASH from \"user1_(ver:1.7)_.sbin\", please wait... ")));
        QTRY_VERIFY_WITH_TIMEOUT(consoleHas(f, QStringLiteral("FLASH uploaded successfully ")), 20000);
        const QByteArray user1 = FirmwareArchive::image(1, QStringLiteral("1.7"));
        QCOMPARE(EspStandin::flashContents(port).mid(0x1000, user1.size()), user1);
        // No message boxes came up along the way.
        QCOMPARE(FWin.takeMessages(), QStringList());
    }

    // Every state a row can be in keeps its text readable (WCAG's 4.5:1 for text): as the user
    // sees a clicked row, and as the view's own delegate and style paint each state.
    void rowsStayReadableInEveryState()
    {
        TForm1* f = createWindow();
        CLICK_VISIBLE(f->cbxUseVelmoFirmware);
        QTRY_VERIFY(frmFirmwareSelect->ListView1->isVisible());
        QTreeWidget* list = frmFirmwareSelect->ListView1;
        // The dialog is made active so the clicked row is painted with the Active colour group.
        frmFirmwareSelect->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frmFirmwareSelect));
        const QModelIndex cell = list->model()->index(0, 1); // "Date Time"
        const QRect rect = list->visualRect(cell);
        // The cell needs enough height to leave pixels once textContrast trims its borders.
        QVERIFY(rect.height() > 8);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        QVERIFY(list->topLevelItem(0)->isSelected());
        const double clicked = textContrast(list->viewport()->grab(rect).toImage());
        QVERIFY2(clicked >= 4.5, qPrintable(QStringLiteral("clicked row: %1").arg(clicked)));

        const struct {
            const char* name;
            QStyle::State state;
        } states[] = {
            {"normal", QStyle::State_Active},
            {"hovered", QStyle::State_Active | QStyle::State_MouseOver},
            {"selected with focus", QStyle::State_Active | QStyle::State_Selected | QStyle::State_HasFocus},
            {"selected without focus", QStyle::State_Active | QStyle::State_Selected},
            {"selected and hovered", QStyle::State_Active | QStyle::State_Selected | QStyle::State_MouseOver},
            {"selected, window not active", QStyle::State_Selected},
            {"hovered, window not active", QStyle::State_MouseOver},
        };
        const QColor base = list->viewport()->palette().color(QPalette::Base);
        for (const auto& s : states) {
            QStyleOptionViewItem opt;
            // initFrom copies the list's palette, font and state; the state is then replaced, and
            // the colour group follows State_Active so the inactive cases use the inactive
            // palette.
            opt.initFrom(list);
            opt.widget = list;
            opt.rect = QRect(QPoint(0, 0), rect.size());
            opt.state = QStyle::State_Enabled | s.state;
            opt.palette.setCurrentColorGroup(s.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive);
            opt.showDecorationSelected = true;
            opt.viewItemPosition = QStyleOptionViewItem::Middle;
            QImage img(rect.size(), QImage::Format_RGB32);
            // Starting from the view's base colour means pixels the delegate does not paint still
            // look like the view.
            img.fill(base);
            QPainter p(&img);
            list->itemDelegate()->paint(&p, opt, cell);
            p.end();
            const double c = textContrast(img);
            QVERIFY2(c >= 4.5, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(s.name)).arg(c)));
        }
    }

    // A choice that fails leaves the rows and the label on the firmware that is prepared: its row
    // keeps its mark, the failed one goes back to normal.
    void rowMarksFollowThePreparedFirmware_data()
    {
        QTest::addColumn<QString>("version");
        // 1.9 is served with status 500, 1.8 has no route, and 2.0 comes from an archive built
        // with different options.
        QTest::newRow("archive error") << "1.9";
        QTest::newRow("archive not found") << "1.8";
        QTest::newRow("archive without user2") << "2.0";
    }
    void rowMarksFollowThePreparedFirmware()
    {
        QFETCH(QString, version);
        // These routes replace the list from init with four entries and add the failing archives.
        FServer->setRoute(TFirmwareCatalogue::ListPath(), 200, "a | 1.7\r\nb | 1.8\r\nc | 1.9\r\nd | 2.0\r\n");
        FServer->setRoute(kArchives + "user_1_9.zip", 500, "broken");
        FServer->setRoute(kArchives + "user_2_0.zip", 200, FirmwareArchive::make("2.0", true, false));
        TForm1* f = createWindow();
        CLICK_VISIBLE(f->cbxUseVelmoFirmware);
        QTRY_VERIFY(frmFirmwareSelect->ListView1->isVisible());
        const auto marks = [] {
            QList<int> m;
            for (int i = 0; i < frmFirmwareSelect->ListView1->topLevelItemCount(); ++i)
                m << frmFirmwareSelect->RowStateImage(i);
            return m;
        };
        constexpr int P = TFirmwareCatalogue::kImagePrepared, N = TFirmwareCatalogue::kImageNormal,
                      F = TFirmwareCatalogue::kImageFetching;
        QVERIFY(doubleClickVersion(QStringLiteral("1.7")));
        QTRY_VERIFY_WITH_TIMEOUT(f->Catalogue->FwSelectReady(), 10000);
        QCOMPARE(marks(), (QList<int>{P, N, N, N}));

        QVERIFY(doubleClickVersion(version));
        // Rows follow the list's order, so a version's place in the list gives its row.
        const int chosen = QStringList{"1.7", "1.8", "1.9", "2.0"}.indexOf(version);
        QList<int> fetching{P, N, N, N};
        fetching[chosen] = F;
        QCOMPARE(marks(), fetching); // the prepared one is still prepared while another is fetched
        QTRY_VERIFY_WITH_TIMEOUT(f->Catalogue->FwSelectReady(), 10000);
        // After the failed choice, 1.7 is still the prepared firmware.
        QCOMPARE(f->Catalogue->Prepared()->Version, QStringLiteral("1.7"));
        QCOMPARE(marks(), (QList<int>{P, N, N, N}));
        QVERIFY(f->lbVelmoFW->isVisible());
        QCOMPARE(f->lbVelmoFW->text(), QStringLiteral("ver:1.7"));
        QCOMPARE(frmFirmwareSelect->windowTitle(), QStringLiteral("Velmo WiFi Firmware selected: 1.7"));
        QVERIFY(f->btnStartUpload->isEnabled());
    }

    void untickingDuringTheDownload()
    {
        TLocalHttpRoute slow;
        slow.Body = FirmwareArchive::make("1.7");
        // The delay keeps the archive download running while the box is unticked.
        slow.DelayMs = 500;
        FServer->setRoute(kArchives + "user_1_7.zip", slow);
        TForm1* f = createWindow();
        CLICK_VISIBLE(f->cbxUseVelmoFirmware);
        QTRY_VERIFY(frmFirmwareSelect->ListView1->isVisible());
        QVERIFY(doubleClickVersion(QStringLiteral("1.7")));
        // Waiting for two requests makes sure the archive download is under way when the box is
        // unticked.
        QVERIFY(FServer->waitForRequests(2));
        CLICK_VISIBLE(f->cbxUseVelmoFirmware);
        QVERIFY(!f->cbxUseVelmoFirmware->isChecked());
        QVERIFY(!frmFirmwareSelect->isVisible());
        QTRY_VERIFY(f->btnStartUpload->isEnabled());
        QVERIFY(!QApplication::overrideCursor());
        // This waits past the 500 ms delay, so a late reply would already have been handled.
        QTest::qWait(700);
        QVERIFY(!consoleHas(f, QStringLiteral("Firmware ready to use")));
        QVERIFY(TWindowFixture::consoleText(f).contains(QStringLiteral("not prepared")));
        QVERIFY(f->Catalogue->Prepared()->IsEmpty());
        QVERIFY(!f->lbVelmoFW->isVisible());
        QCOMPARE(FWin.takeMessages(), QStringList());
    }

    void closingTheDialogDropsThePreparedFirmware()
    {
        TForm1* f = createWindow();
        CLICK_VISIBLE(f->cbxUseVelmoFirmware);
        QTRY_VERIFY(frmFirmwareSelect->ListView1->isVisible());
        QVERIFY(doubleClickVersion(QStringLiteral("1.7")));
        QTRY_VERIFY_WITH_TIMEOUT(consoleHas(f, QStringLiteral("Firmware ready to use")), 10000);
        frmFirmwareSelect->close();
        QVERIFY(!f->cbxUseVelmoFirmware->isChecked());
        QVERIFY(f->Catalogue->Prepared()->IsEmpty());
        QVERIFY(!f->lbVelmoFW->isVisible());
        QVERIFY(f->btnImport->isEnabled());
    }

    void serviceModeUnticksAtOnce()
    {
        // A marker file next to the program with this line turns on service mode, which the
        // visible btnACT confirms.
        QFile marker(QCoreApplication::applicationDirPath() + QStringLiteral("/secure.txt"));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.write("enable protection\n");
        marker.close();
        TForm1* f = createWindow();
        QVERIFY(f->btnACT->isVisible());
        const int before = FServer->requestCount();
        CLICK_VISIBLE(f->cbxUseVelmoFirmware);
        QVERIFY(!f->cbxUseVelmoFirmware->isChecked());
        QVERIFY(!frmFirmwareSelect->isVisible());
        QTest::qWait(200);
        // No request was made, so unticking happened before the catalogue was fetched.
        QCOMPARE(FServer->requestCount(), before);
    }

    void serviceGestureUnticksTheBox()
    {
        // Unlocking the service buttons with the box ticked unticks it and drops the catalogue;
        // locking them again gives the box back its normal behaviour.
        TForm1* f = createWindow();
        CLICK_VISIBLE(f->cbxUseVelmoFirmware);
        QVERIFY(frmFirmwareSelect->isVisible());
        QVERIFY(f->Catalogue->Use());
        // Queues the text typed into the prompt that the gesture brings up.
        FWin.setTextAnswer(QStringLiteral("vomar"));
        const auto gesture = [f] {
            QVERIFY(f->Image3->isVisible());
            // The gesture is a right click on Image3 with Ctrl and Alt held.
            QTest::mousePress(f->Image3, Qt::RightButton, Qt::ControlModifier | Qt::AltModifier, QPoint(10, 10));
            QTest::mouseRelease(f->Image3, Qt::RightButton, Qt::ControlModifier | Qt::AltModifier, QPoint(10, 10));
        };
        TEST_STEP(gesture());
        QVERIFY(f->btnACT->isVisible());
        QVERIFY(!f->cbxUseVelmoFirmware->isChecked());
        QVERIFY(!frmFirmwareSelect->isVisible());
        QVERIFY(!f->Catalogue->Use());
        QVERIFY(f->pnlUseVelmoFirmware->styleSheet().contains(QStringLiteral("#FFFFFF")));
        CLICK_VISIBLE(f->cbxUseVelmoFirmware);
        QVERIFY(!f->cbxUseVelmoFirmware->isChecked());

        // A second gesture locks the service buttons again, after which the box ticks as usual.
        TEST_STEP(gesture());
        QVERIFY(f->btnACT->isHidden());
        CLICK_VISIBLE(f->cbxUseVelmoFirmware);
        QVERIFY(f->cbxUseVelmoFirmware->isChecked());
        QVERIFY(frmFirmwareSelect->isVisible());
        QVERIFY(f->Catalogue->Use());
    }
};

QTEST_MAIN(TstCatalogue)
#include "tst_catalogue.moc"
