// The console and the gauges paint once per screen frame: bursts of lines and of positions
// arrive whole and in order, and what the window shows after the frame is the last of them.
#include "AppForms.h"
#include "ConsoleColors.h"
#include "DvAppSettings.h"
#include "DvGauge.h"
#include "DvMessageBox.h"
#include "LocalHttpServer.h"
#include "LogConsole.h"
#include "Unit1.h"

#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QThread>

namespace {

const QRgb kColours[] = {ConsoleColor::Cyan, ConsoleColor::Green, ConsoleColor::Silver,
                         ConsoleColor::Grey, ConsoleColor::LightRed, ConsoleColor::Yellow};

// One console line as written: its text and the colour of each piece.
struct Line {
    QString text;
    QList<QRgb> colours;
    bool operator==(const Line& o) const { return text == o.text && colours == o.colours; }
};

QList<Line> consoleLines(const TLogConsole* memo)
{
    QList<Line> lines;
    for (QTextBlock b = memo->document()->begin(); b.isValid(); b = b.next()) {
        if (!b.next().isValid() && b.text().isEmpty())
            break; // the empty block after the last line break
        Line l{b.text(), {}};
        for (auto it = b.begin(); !it.atEnd(); ++it)
            l.colours << (it.fragment().charFormat().foreground().color().rgb() & 0xFFFFFF);
        lines << l;
    }
    return lines;
}

// What the window's surface holds at the widget's place (not what the widget would paint now).
QImage shownOnScreen(const QWidget* w)
{
    const QPoint at = w->mapTo(w->window(), QPoint(0, 0));
    return w->screen()->grabWindow(w->window()->winId(), at.x(), at.y(), w->width(), w->height()).toImage();
}

QRgb shownAt(const QWidget* w, double fraction)
{
    const QImage img = shownOnScreen(w);
    if (img.isNull())
        return 0x1000000; // no colour at all
    return img.pixel(qBound(0, int(img.width() * fraction), img.width() - 1), img.height() / 2) & 0xFFFFFF;
}

} // namespace

class TstScreenFrames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("VelmoWiFiTools"));
        TDvAppSettings().SaveRegINI(QStringLiteral("UpdateServer"),
                                    TLocalHttpServer::unreachableUrl().toString(QUrl::RemovePath));
        TDvMessageBox::SetResponder([](const TDvShownMessage&) { return QMessageBox::Ok; });
    }

    void init()
    {
        CreateApplicationForms();
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
    }

    void cleanup() { DestroyApplicationForms(); }

    // Lines handed over from a worker, all queued at once or one at a time, with whole-line
    // appends among them and a clear halfway: every line after the clear is there, in order and
    // in its colours, and the console then follows its last line.
    void consoleBurstFromAWorker_data()
    {
        QTest::addColumn<int>("connection");
        QTest::addColumn<bool>("clearHalfway");
        QTest::newRow("queued at once") << int(Qt::QueuedConnection) << false;
        QTest::newRow("one at a time") << int(Qt::BlockingQueuedConnection) << false;
        QTest::newRow("queued, clear halfway") << int(Qt::QueuedConnection) << true;
    }
    void consoleBurstFromAWorker()
    {
        QFETCH(int, connection);
        QFETCH(bool, clearHalfway);
        constexpr int kLines = 6000;
        TForm1* f = Form1;
        TLogConsole* memo = f->Memo1;
        // The user left the caret and a selection at the top.
        f->DisplayColoredText(QStringLiteral("before"), ConsoleColor::White, true);
        QTextCursor sel(memo->document());
        sel.movePosition(QTextCursor::Start);
        sel.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor, 3);
        memo->setTextCursor(sel);
        memo->verticalScrollBar()->setValue(0);

        QList<Line> expected{{QStringLiteral("before"), {ConsoleColor::White}}};
        for (int i = 0; i < kLines; ++i) {
            if (clearHalfway && i == kLines / 2)
                expected.clear();
            if (i % 97 == 0)
                expected << Line{QStringLiteral("appended %1").arg(i), {ConsoleColor::White}};
            else
                expected << Line{QStringLiteral("line %1 #%1").arg(i), {kColours[i % 6], kColours[(i + 1) % 6]}};
        }

        const auto hand = [f, connection](auto call) {
            QMetaObject::invokeMethod(f, call, Qt::ConnectionType(connection));
        };
        QThread* worker = QThread::create([&] {
            for (int i = 0; i < kLines; ++i) {
                if (clearHalfway && i == kLines / 2)
                    hand([f] { f->Memo1->Clear(); });
                if (i % 97 == 0) {
                    hand([f, i] { f->Memo1->AppendLine(QStringLiteral("appended %1").arg(i)); });
                    continue;
                }
                hand([f, i] { f->DisplayColoredText(QStringLiteral("line %1 ").arg(i), kColours[i % 6], false); });
                hand([f, i] { f->DisplayColoredText(QStringLiteral("#%1").arg(i), kColours[(i + 1) % 6], true); });
            }
        });
        worker->start();
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 60000);
        delete worker;
        // Every hand-over has run once the worker is done (queued ones: after this pass).
        QTest::qWait(0);

        const QList<Line> lines = consoleLines(memo);
        QCOMPARE(lines.size(), expected.size());
        for (int i = 0; i < lines.size(); ++i)
            QVERIFY2(lines.at(i) == expected.at(i), qPrintable(QStringLiteral("line %1: \"%2\"").arg(i).arg(lines.at(i).text)));
        QCOMPARE(memo->currentCharFormat().foreground().color().rgb() & 0xFFFFFF, ConsoleColor::White);

        // With the next frame: the caret is at the end without a selection, and the last line shows.
        const QScrollBar* sb = memo->verticalScrollBar();
        QTRY_VERIFY(sb->maximum() > 0 && sb->value() == sb->maximum());
        QTRY_VERIFY(memo->textCursor().atEnd() && !memo->textCursor().hasSelection());
        const QTextBlock bottom = memo->cursorForPosition(QPoint(4, memo->viewport()->height() - 4)).block();
        QVERIFY2(bottom.blockNumber() >= memo->document()->blockCount() - 2,
                 qPrintable(QStringLiteral("bottom line shown: \"%1\"").arg(bottom.text())));
        // and the window's surface shows what the console holds now
        QWidget* view = memo->viewport();
        QTRY_VERIFY(shownOnScreen(view).convertToFormat(QImage::Format_RGB32)
                    == view->grab().toImage().convertToFormat(QImage::Format_RGB32));
    }

    // A burst of positions: value() follows each at once, and once the frame is painted the
    // bar on screen stands at the last one, up and down.
    void gaugeShowsTheLastPosition_data()
    {
        QTest::addColumn<QString>("gauge");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QRgb>("barColour");
        QTest::addColumn<QRgb>("background");
        QTest::newRow("FOTA bar") << QStringLiteral("bar") << 0 << 256 << QRgb(0xFFFF00) << QRgb(0x000000);
        QTest::newRow("flash gauge") << QStringLiteral("DvGauge1") << 1 << 100 << QRgb(0x80FF00) << QRgb(0xFFFFFF);
    }
    void gaugeShowsTheLastPosition()
    {
        QFETCH(QString, gauge);
        QFETCH(int, page);
        QFETCH(int, maximum);
        QFETCH(QRgb, barColour);
        QFETCH(QRgb, background);
        Form1->PageControl->setCurrentIndex(page);
        auto* g = Form1->findChild<TDvGauge*>(gauge);
        QVERIFY(g);
        QTRY_VERIFY(g->isVisible() && !shownOnScreen(g).isNull());

        g->setValue(0);
        g->setMaximum(maximum);
        for (int v = 0; v <= maximum; ++v) {
            g->setValue(v);
            QCOMPARE(g->value(), v);
        }
        g->setValue(maximum / 4);
        QCOMPARE(g->value(), maximum / 4);
        QTRY_COMPARE(shownAt(g, 0.15), barColour);
        QTRY_COMPARE(shownAt(g, 0.6), background);

        for (int v = maximum / 4; v <= maximum; ++v)
            g->setValue(v);
        QTRY_COMPARE(shownAt(g, 0.9), barColour);

        // a new range redraws the bar as well
        g->setMaximum(maximum * 4);
        QCOMPARE(g->value(), maximum);
        QTRY_COMPARE(shownAt(g, 0.6), background);
        QCOMPARE(shownAt(g, 0.15), barColour);
    }
};

QTEST_MAIN(TstScreenFrames)
#include "tst_screenframes.moc"
