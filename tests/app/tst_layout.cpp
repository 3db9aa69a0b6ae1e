// Every text the window can show fits its control with this platform's fonts, and no two visible
// controls lie on each other, in the states that change what is on screen.
// VELMO_LAYOUT_SHOTS=<folder> also saves a picture of each state there.
// CTest runs it twice: with the default font, and with the desktop font at 1.5 times (font DPI 144,
// no scaling), where VELMO_LAYOUT_MIN_SCALE makes sure the larger font really took effect.
#include "AppVersion.h"
#include "DvAppSettings.h"
#include "DvGauge.h"
#include "EspStandin.h"
#include "LayoutScale.h"
#include "LocalHttpServer.h"
#include "PortComboBox.h"
#include "ProgressLabel.h"
#include "StatusBarPanel.h"
#include "TestEnv.h"
#include "TestFiles.h"
#include "FlashOperations.h"
#include "Unit1.h"
#include "WindowFixture.h"
#include "frmFirmwareSelectU.h"
#include "frmWiFiListU.h"
#include "mxStorage.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString nameOf(const QWidget* w)
{
    if (!w->objectName().isEmpty())
        return w->objectName();
    return QStringLiteral("%1 in %2").arg(QString::fromLatin1(w->metaObject()->className()),
                                          w->parentWidget() ? nameOf(w->parentWidget()) : QStringLiteral("-"));
}

QString tooSmall(const QWidget* w, const QString& text, QSize need, QSize have)
{
    return QStringLiteral("%1: \"%2\" needs %3x%4 px, has %5x%6")
        .arg(nameOf(w), text)
        .arg(need.width())
        .arg(need.height())
        .arg(have.width())
        .arg(have.height());
}

bool fits(QSize need, QSize have)
{
    return need.width() <= have.width() && need.height() <= have.height();
}

// The text of a label as it is drawn, measured with the label's own font and alignment.
void checkLabel(QLabel* l, QStringList& problems)
{
    if (l->text().isEmpty())
        return;
    QSize need;
    QSize have;
    if (l->textFormat() == Qt::RichText || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()))) {
        // The label lays rich text out itself; its preferred size holds the whole text.
        need = l->sizeHint();
        have = l->size();
    } else {
        const QFontMetrics fm(l->font());
        need = fm.size(Qt::TextExpandTabs, l->text());
        const int m = l->margin();
        have = l->contentsRect().adjusted(m, m, -m, -m).size();
        if (l->indent() > 0)
            have.rwidth() -= l->indent();
    }
    if (!fits(need, have))
        problems << tooSmall(l, l->text(), need, have);
}

// A push button's caption within the room its style leaves inside the frame.
void checkPushButton(QPushButton* b, QStringList& problems)
{
    if (b->text().isEmpty())
        return;
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    opt.features = b->isDefault() ? QStyleOptionButton::DefaultButton : QStyleOptionButton::None;
    const QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
    const QSize need = QFontMetrics(b->font()).size(Qt::TextShowMnemonic, b->text());
    if (!fits(need, room.size()))
        problems << tooSmall(b, b->text(), need, room.size());
}

// A check box's caption beside its indicator.
void checkCheckBox(QCheckBox* c, QStringList& problems)
{
    QStyleOptionButton opt;
    opt.initFrom(c);
    opt.text = c->text();
    const QRect room = c->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, c);
    const QSize need = QFontMetrics(c->font()).size(Qt::TextShowMnemonic, c->text());
    if (!fits(need, room.size()))
        problems << tooSmall(c, c->text(), need, room.size());
}

// A group box's title, where the style puts it, must lie inside the box.
void checkGroupBox(QGroupBox* g, QStringList& problems)
{
    if (g->title().isEmpty())
        return;
    QStyleOptionGroupBox opt;
    opt.initFrom(g);
    opt.text = g->title();
    opt.lineWidth = 1;
    opt.midLineWidth = 0;
    opt.textAlignment = g->alignment();
    opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    opt.features = g->isFlat() ? QStyleOptionFrame::Flat : QStyleOptionFrame::None;
    const QRect title = g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
    // the title's own text as well, measured apart from where the style put it
    const int need = qMax(title.width(), QFontMetrics(g->font()).size(Qt::TextShowMnemonic, g->title()).width());
    const int have = g->width() - 2 * qMax(title.left(), 1);
    if (!g->rect().contains(title) || need > have)
        problems << tooSmall(g, g->title(), QSize(need, title.height()), QSize(have, g->height()));
}

void checkTabs(QTabBar* bar, QStringList& problems)
{
    const QFontMetrics fm(bar->font());
    for (int i = 0; i < bar->count(); ++i) {
        if (!bar->isTabVisible(i))
            continue;
        const QSize need = fm.size(Qt::TextShowMnemonic, bar->tabText(i)) + QSize(8, 0);
        const QSize have = bar->tabRect(i).size();
        if (!fits(need, have))
            problems << tooSmall(bar, bar->tabText(i), need, have);
    }
}

// Something drawn on screen that the user reads or uses (plain holder widgets are not).
bool isControl(const QWidget* w)
{
    if (auto* l = qobject_cast<const QLabel*>(w))
        return !l->text().isEmpty() || !l->pixmap().isNull();
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QGroupBox*>(w) || qobject_cast<const QComboBox*>(w)
           || qobject_cast<const QLineEdit*>(w) || qobject_cast<const QProgressBar*>(w)
           || qobject_cast<const QAbstractScrollArea*>(w) || qobject_cast<const QTabWidget*>(w)
           || QString::fromLatin1(w->metaObject()->className()) == QLatin1String("QFrame");
}

// Visible controls with the same parent must not cover each other, and stay inside that parent.
void checkSiblings(QWidget* parent, QStringList& problems)
{
    QList<QWidget*> controls;
    for (QObject* o : parent->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && !w->isWindow() && w->isVisible() && isControl(w))
            controls << w;
    }
    for (qsizetype i = 0; i < controls.size(); ++i) {
        QWidget* a = controls[i];
        if (!parent->rect().contains(a->geometry()))
            problems << QStringLiteral("%1 reaches out of %2").arg(nameOf(a), nameOf(parent));
        for (qsizetype j = i + 1; j < controls.size(); ++j)
            if (a->geometry().intersects(controls[j]->geometry()))
                problems << QStringLiteral("%1 and %2 overlap").arg(nameOf(a), nameOf(controls[j]));
    }
}

// Everything wrong with what a window shows now.
QStringList layoutProblems(QWidget* window)
{
    QStringList problems;
    QList<QWidget*> all = window->findChildren<QWidget*>();
    all.prepend(window);
    for (QWidget* w : std::as_const(all)) {
        if (!w->isVisible() || (w != window && w->window() != window))
            continue;
        if (auto* l = qobject_cast<QLabel*>(w))
            checkLabel(l, problems);
        else if (auto* b = qobject_cast<QPushButton*>(w))
            checkPushButton(b, problems);
        else if (auto* c = qobject_cast<QCheckBox*>(w))
            checkCheckBox(c, problems);
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            checkGroupBox(g, problems);
        else if (auto* t = qobject_cast<QTabBar*>(w))
            checkTabs(t, problems);
        checkSiblings(w, problems);
    }
    return problems;
}

// The firmware panel floats over the tab row: it must leave every tab free.
QStringList firmwarePanelProblems(TForm1* f)
{
    QStringList problems;
    if (!f->pnlUseVelmoFirmware->isVisible())
        return problems;
    QTabBar* bar = f->PageControl->tabBar();
    for (QWidget* w : {static_cast<QWidget*>(f->cbxUseVelmoFirmware), static_cast<QWidget*>(f->lbVelmoFW)}) {
        if (!w->isVisible())
            continue;
        const QRect r(w->mapTo(f, QPoint(0, 0)), w->size());
        for (int i = 0; i < bar->count(); ++i)
            if (bar->isTabVisible(i) && r.intersects(QRect(bar->mapTo(f, bar->tabRect(i).topLeft()), bar->tabRect(i).size())))
                problems << QStringLiteral("%1 covers the tab \"%2\"").arg(nameOf(w), bar->tabText(i));
    }
    return problems;
}

}

class TstLayout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TestEnv::preferTestPrograms();
        FPath = qgetenv("PATH");
        qputenv(EspStandin::kStateDirVar, FState.path().toLocal8Bit());
    }

    void init()
    {
        qputenv("PATH", FPath);
        qputenv(EspStandin::kDelayVar, "0");
    }

    // The window grows with its font, in proportion: at 1.5 times the font it is 1.5 times as wide.
    void windowFollowsTheFont()
    {
        TForm1* f = FWin.create();
        const TLayoutScale scale(f->font());
        const double least = qEnvironmentVariable("VELMO_LAYOUT_MIN_SCALE", QStringLiteral("1")).toDouble();
        QVERIFY2(scale.Factor() >= least, qPrintable(QString::number(scale.Factor())));
        QCOMPARE(f->width(), scale(632));
        // at the design font the window keeps its designed width
        if (!qEnvironmentVariableIsSet("QT_FONT_DPI"))
            QCOMPARE(f->width(), 632);
        QCOMPARE(f->PageControl->tabBar()->tabRect(0).width(), scale(80));
        QCOMPARE(f->GroupBox6->width(), scale(250));
    }

    void cleanup()
    {
        FWin.destroy();
        TWindowFixture::useUnreachableServers();
    }

    void idlePages_data()
    {
        QTest::addColumn<int>("page");
        QTest::newRow("FOTA") << 0;
        QTest::newRow("RS232") << 1;
        QTest::newRow("INFO") << 2;
        QTest::newRow("Service") << 3;
    }
    void idlePages()
    {
        QFETCH(int, page);
        TForm1* f = FWin.create();
        // the service buttons and the Service tab, as the service marker and gesture show them
        f->btnACT->show();
        f->btnERA->show();
        f->PageControl->setTabVisible(3, true);
        f->PageControl->setCurrentIndex(page);
        verifyWindow(f);
    }

    void afterCheck()
    {
        TForm1* f = FWin.create();
        f->PageControl->setCurrentIndex(1);
        f->cbUploadPort->setEditText(QStringLiteral("/dev/ttyUSB0"));
        CLICK_VISIBLE(f->AdvGlowButton5);
        QTRY_VERIFY_WITH_TIMEOUT(TWindowFixture::consoleText(f).contains(QStringLiteral("Check completed successfully ")), 20000);
        QCOMPARE(f->GroupBox5->title(), QStringLiteral(" ESP Info on serial port: /dev/ttyUSB0 "));
        QCOMPARE(f->lbMacAddr->text(), EspStandin::macText(QStringLiteral("/dev/ttyUSB0")).toUpper());
        verifyWindow(f);
    }

    void afterError_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("flasherMissing");
        // a port name as long as an adapter's, with the stand-in's word for a missing port
        QTest::newRow("driver buttons") << QStringLiteral("/dev/missing") << false;
        QTest::newRow("python link") << QStringLiteral("/dev/ttyUSB0") << true;
    }
    void afterError()
    {
        QFETCH(QString, port);
        QFETCH(bool, flasherMissing);
        QTemporaryDir empty;
        if (flasherMissing)
            qputenv("PATH", empty.path().toLocal8Bit());
        TForm1* f = FWin.create();
        f->PageControl->setCurrentIndex(1);
        f->cbUploadPort->setEditText(port);
        CLICK_VISIBLE(f->AdvGlowButton5);
        if (flasherMissing)
            QTRY_VERIFY_WITH_TIMEOUT(f->lbPythonInstall->isVisible(), 20000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(f->btnCH340Drv->isVisible() && f->btnFT232Drv->isVisible() && f->btnCP210xDrv->isVisible(), 20000);
        QTRY_VERIFY(f->AdvGlowButton5->isEnabled());
        verifyWindow(f);
    }

    void updateBanner_data()
    {
        QTest::addColumn<QString>("offered"); // empty: the server is unreachable
        QTest::addColumn<QString>("ending");
        QTest::newRow("update available") << QStringLiteral("99.10.100.1000") << QStringLiteral("</font>");
        QTest::newRow("current") << AppVersion::Full() << AppVersion::VersionText();
        QTest::newRow("web check error") << QString() << QStringLiteral(" (web check error)");
    }
    void updateBanner()
    {
        QFETCH(QString, offered);
        QFETCH(QString, ending);
        TLocalHttpServer server;
        if (!offered.isEmpty()) {
            server.setRoute(QStringLiteral("/download/velmo_updates/VelmoWiFiEspTools/VelmoWiFiEspTools.INF"), 200,
                            "[VelmoWiFiEspTools]\nversion=" + offered.toLatin1() + "\n");
            TDvAppSettings().SaveRegINI(QStringLiteral("UpdateServer"), server.url(QString()).toString());
        }
        TForm1* f = FWin.create();
        QTRY_VERIFY_WITH_TIMEOUT(f->StatusPanel(1)->Text().endsWith(ending), 10000);
        // the banner blinks: look at it while its text is on
        verifyWindow(f);
    }

    void statusTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("writing") << QStringLiteral("writing flash...");
        QTest::newRow("write ok") << QStringLiteral("WRITE OK");
        QTest::newRow("reading") << QStringLiteral("reading flash...");
        QTest::newRow("read ok") << QStringLiteral("READ OK");
        QTest::newRow("write stopped") << QStringLiteral("WRITE STOPPED");
        QTest::newRow("read stopped") << QStringLiteral("READ STOPPED");
        QTest::newRow("not verified") << QStringLiteral("NOT VERIFIED");
    }
    void statusTexts()
    {
        QFETCH(QString, text);
        TForm1* f = FWin.create();
        f->PageControl->setCurrentIndex(1);
        f->lbStatusOK->setText(text);
        f->lbStatusOK->show();
        f->StatusPanel(0)->SetText(QStringLiteral("STARTED"));
        f->StatusPanel(1)->SetText(QStringLiteral("File to upload: user2.bin"));
        verifyWindow(f);
    }

    // The widest texts the progress beside each gauge shows, with the status label's.
    void progressTexts_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("progress");
        QTest::newRow("FOTA") << 0 << QStringLiteral("99%, 59:59 left");
        QTest::newRow("RS232") << 1 << QStringLiteral("99%, 59:59 left");
    }
    void progressTexts()
    {
        QFETCH(int, page);
        QFETCH(QString, progress);
        TForm1* f = FWin.create();
        f->PageControl->setCurrentIndex(page);
        TProgressLabel* label = page == 0 ? f->lbFotaProgress : f->lbFlashProgress;
        label->setText(progress);
        label->show();
        f->lbStatusOK->setText(QStringLiteral("reading flash..."));
        f->lbStatusOK->show();
        verifyWindow(f);
    }

    // A real WRITE through the flasher stand-in: beside the gauge its percent, then the time left,
    // in the room the page gives it; gone when the run has ended.
    void writeShowsItsProgress()
    {
        // The stand-in pauses after every line it prints: the image's 37 blocks take at least
        // 5.5 s, ample time to measure a rate (it needs a second) on a busy machine too.
        qputenv(EspStandin::kDelayVar, "150");
        TForm1* f = FWin.create();
        f->PageControl->setCurrentIndex(1);
        // the boot loader and RF init data are the ones the build carries
        // an image that does not compress, so the flasher sends every block of it
        QByteArray image(600000, Qt::Uninitialized);
        QRandomGenerator random(18);
        random.fillRange(reinterpret_cast<quint32*>(image.data()), image.size() / 4);
        QVERIFY(TestFiles::writeFile(f->FwDir + QStringLiteral("user1.bin"), image));
        f->cbUploadPort->setEditText(QStringLiteral("/dev/ttyUSB3"));
        QVERIFY(!f->lbFlashProgress->isVisible());
        CLICK_VISIBLE(f->btnStartUpload);
        const QRegularExpression withTimeLeft(QStringLiteral("^\\d{1,2}%, \\d+:\\d\\d left$"));
        QTRY_VERIFY2_WITH_TIMEOUT(f->lbFlashProgress->isVisible() && withTimeLeft.match(f->lbFlashProgress->text()).hasMatch(),
                                  qPrintable(f->lbFlashProgress->text() + QLatin1Char('\n') + TWindowFixture::consoleText(f)), 30000);
        // the percent beside the gauge is the gauge's own
        const int percent = f->lbFlashProgress->text().section(QLatin1Char('%'), 0, 0).toInt();
        QVERIFY2(percent > 0 && percent <= f->DvGauge1->value(),
                 qPrintable(QStringLiteral("%1 beside %2").arg(f->lbFlashProgress->text()).arg(f->DvGauge1->value())));
        verifyWindow(f);
        QTRY_VERIFY_WITH_TIMEOUT(!f->Flash->Running(), 60000);
        QVERIFY(TWindowFixture::consoleText(f).contains(QStringLiteral("FLASH uploaded successfully")));
        QVERIFY(!f->lbFlashProgress->isVisible());
    }

    void dialogs_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("progress"); // the catalogue's download progress, when shown
        QTest::newRow("module list") << QStringLiteral("frmWiFiList") << QString();
        QTest::newRow("firmware catalogue") << QStringLiteral("frmFirmwareSelect") << QString();
        QTest::newRow("firmware catalogue downloading") << QStringLiteral("frmFirmwareSelect")
                                                        << QStringLiteral("99%, 59:59 left");
    }
    void dialogs()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, progress);
        FWin.create();
        QWidget* d = dialog == QLatin1String("frmWiFiList") ? static_cast<QWidget*>(frmWiFiList)
                                                            : static_cast<QWidget*>(frmFirmwareSelect);
        if (!progress.isEmpty()) {
            frmFirmwareSelect->lbDownloadProgress->setText(progress);
            frmFirmwareSelect->lbDownloadProgress->show();
        }
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        saveShot(d);
        const QStringList problems = layoutProblems(d);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

private:
    void verifyWindow(TForm1* f)
    {
        // A changed text asks for a new layout level by level (panel, status bar, window).
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
        saveShot(f);
        const QStringList problems = layoutProblems(f) + firmwarePanelProblems(f);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    static void saveShot(QWidget* w)
    {
        const QString dir = QString::fromLocal8Bit(qgetenv("VELMO_LAYOUT_SHOTS"));
        if (dir.isEmpty())
            return;
        QString name = QString::fromLatin1(QTest::currentTestFunction());
        if (QTest::currentDataTag())
            name += QLatin1Char('-') + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        w->grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
    }

    TWindowFixture FWin;
    QTemporaryDir FState;
    QByteArray FPath;
};

QTEST_MAIN(TstLayout)
#include "tst_layout.moc"
