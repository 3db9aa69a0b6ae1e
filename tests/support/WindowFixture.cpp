/*
 * Drives the main window in GUI tests and captures what it would show. The constructor points the
 * settings at unreachable servers and installs responders. The responders record each message box,
 * each text, file and folder prompt and each desktop request, and answer from fields the test
 * sets. The destructor removes them. create and destroy build and tear down the application forms,
 * and the console helpers read the log memo as text, lines or colour runs. The free functions
 * click or trigger a control only after checking that a user could reach it.
 */
#include "WindowFixture.h"

#include "AppForms.h"
#include "DvAppSettings.h"
#include "LocalHttpServer.h"
#include "LogConsole.h"
#include "Unit1.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QMenu>
#include <QTextBlock>
#include <QWidget>
#include <utility>

TWindowFixture::TWindowFixture()
{
    QCoreApplication::setApplicationName(QStringLiteral("VelmoWiFiTools"));
    useUnreachableServers();
    installMessageResponder();
    TDvMessageBox::SetTextResponder([this](const QString& caption, const QString& prompt, QString& value) {
        FDialogs << QStringLiteral("text: ") + caption + QLatin1Char('|') + prompt;
        if (!FTextAnswer)
            return false;
        value = *FTextAnswer;
        return true;
    });
    TDvMessageBox::SetFileResponder([this](const QString& folder, const QString& filter) {
        FDialogs << QStringLiteral("file: ") + folder + QLatin1Char('|') + filter;
        return FFileAnswer;
    });
    TDvMessageBox::SetFolderResponder([this](const QString& caption, const QString& folder) {
        FDialogs << QStringLiteral("folder: ") + caption + QLatin1Char('|') + folder;
        return FFolderAnswer;
    });
    DesktopServices::SetHook([this](DesktopServices::Action a, const QString& t) { FRequests.append({a, t}); });
}

void TWindowFixture::installMessageResponder()
{
    TDvMessageBox::SetResponder([this](const TDvShownMessage& m) {
        FMessages.append(m);
        // While FAway is set, every box is answered with no button. Otherwise questions get
        // FAnswer and every other box gets Ok.
        if (FAway)
            return QMessageBox::NoButton;
        return m.kind == TDvMessageKind::Question ? FAnswer : QMessageBox::Ok;
    });
}

void TWindowFixture::setRealBoxes(bool real)
{
    // An empty responder lets real message boxes appear, and false puts the recorder back.
    if (real)
        TDvMessageBox::SetResponder({});
    else
        installMessageResponder();
}

TWindowFixture::~TWindowFixture()
{
    // The forms are destroyed before the responders are removed, so anything shown during teardown
    // is still captured.
    destroy();
    TDvMessageBox::SetResponder({});
    TDvMessageBox::SetTextResponder({});
    TDvMessageBox::SetFileResponder({});
    TDvMessageBox::SetFolderResponder({});
    DesktopServices::SetHook({});
}

QString TWindowFixture::unreachableServer()
{
    // The path is stripped from the unreachable URL, leaving a server base.
    return TLocalHttpServer::unreachableUrl().toString(QUrl::RemovePath);
}

void TWindowFixture::useUnreachableServers()
{
    TDvAppSettings s;
    s.SaveRegINI(QStringLiteral("UpdateServer"), unreachableServer());
    s.SaveRegINI(QStringLiteral("DownloadServer"), unreachableServer());
    s.SaveRegINI(QStringLiteral("HomePage"), "https://home.example.invalid/");
}

TForm1* TWindowFixture::create(bool show)
{
    // Any previous forms are destroyed first, so each call yields a fresh Form1.
    destroy();
    CreateApplicationForms();
    if (show) {
        Form1->show();
        if (!QTest::qWaitForWindowExposed(Form1))
            qWarning("the main window was not exposed");
    }
    return Form1;
}

void TWindowFixture::destroy()
{
    // Does nothing when no forms exist.
    if (Form1)
        DestroyApplicationForms();
}

QStringList TWindowFixture::takeMessages()
{
    QStringList shown;
    for (const TDvShownMessage& m : std::as_const(FMessages))
        shown << m.caption + QStringLiteral(": ") + m.text;
    FMessages.clear();
    return shown;
}

QStringList TWindowFixture::takeDialogs()
{
    // Returns the recorded prompts and leaves the list empty.
    return std::exchange(FDialogs, {});
}

QString TWindowFixture::consoleText(const TForm1* f)
{
    return f->Memo1->toPlainText();
}

QStringList TWindowFixture::consoleLines(const TForm1* f)
{
    return consoleText(f).split(QLatin1Char('\n'));
}

QList<TWindowFixture::ConsoleRun> TWindowFixture::consoleRuns(const TForm1* f)
{
    QList<ConsoleRun> runs;
    // Neighbouring fragments of one colour merge, so two white fragments followed by a red one
    // give two runs.
    auto add = [&runs](const QString& t, QRgb c) {
        if (!runs.isEmpty() && runs.last().color == c)
            runs.last().text += t;
        else
            runs.append({t, c});
    };
    for (QTextBlock b = f->Memo1->document()->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            // The alpha channel is masked off, so only the RGB value is compared.
            add(frag.text(), frag.charFormat().foreground().color().rgb() & 0xFFFFFF);
        }
        // Each block break adds a newline to the last run, whatever its colour. A document that
        // starts with an empty block gets a white run to hold that newline.
        if (b.next().isValid()) {
            if (runs.isEmpty())
                runs.append({QString(), ConsoleColor::White});
            runs.last().text += QLatin1Char('\n');
        }
    }
    return runs;
}

QRgb TWindowFixture::colourOfLine(const TForm1* f, const QString& text)
{
    for (QTextBlock b = f->Memo1->document()->begin(); b.isValid(); b = b.next())
        if (b.text().startsWith(text) && b.begin() != b.end())
            return b.begin().fragment().charFormat().foreground().color().rgb() & 0xFFFFFF;
    return kNoSuchLine;
}

namespace {
// Verifies that a user could reach w with the mouse.
void verifyClickable(QWidget* w)
{
    QVERIFY2(w, "no such control");
    QVERIFY2(w->isVisible(), qPrintable(w->objectName() + QStringLiteral(" is not visible")));
    QVERIFY2(w->isEnabled(), qPrintable(w->objectName() + QStringLiteral(" is not enabled")));
}
}

void clickVisible(QWidget* w, Qt::MouseButton button)
{
    verifyClickable(w);
    // QVERIFY2 returns only from the helper, so the caller checks the failure flag itself before
    // clicking.
    if (QTest::currentTestFailed())
        return;
    QTest::mouseClick(w, button);
}

void doubleClickVisible(QWidget* w)
{
    verifyClickable(w);
    if (QTest::currentTestFailed())
        return;
    QTest::mouseDClick(w, Qt::LeftButton);
}

void triggerVisible(QAction* action)
{
    QVERIFY2(action, "no such action");
    QMenu* menu = nullptr;
    // The action is judged while its menu is popped up over the centre of its window. The menu is
    // then hidden before the action is triggered.
    for (QObject* o : action->associatedObjects())
        if ((menu = qobject_cast<QMenu*>(o)))
            break;
    if (menu) {
        QWidget* over = menu->parentWidget() ? menu->parentWidget()->window() : nullptr;
        menu->popup(over ? over->mapToGlobal(over->rect().center()) : QPoint(0, 0));
        QTRY_VERIFY(menu->isVisible());
    }
    const bool usable = action->isVisible() && action->isEnabled();
    if (menu)
        menu->hide();
    QVERIFY2(usable, qPrintable(action->objectName() + QStringLiteral(" is not visible and enabled")));
    action->trigger();
}

void dropDownVisible(QComboBox* box)
{
    verifyClickable(box);
    if (QTest::currentTestFailed())
        return;
    // F4 opens the popup. An empty box opens none, so nothing further is checked.
    QTest::keyClick(box, Qt::Key_F4);
    if (box->count() == 0)
        return;
    // The popup must appear, and must close again on Escape.
    QTRY_VERIFY(box->view()->isVisible());
    QTest::keyClick(box->view(), Qt::Key_Escape);
    QTRY_VERIFY(!box->view()->isVisible());
}

char* QTest::toString(const TWindowFixture::ConsoleRun& run)
{
    // Prints a run as its quoted text followed by a six-digit hex colour, for example "ab"
    // #ff0000.
    return QTest::toString(QStringLiteral("\"%1\" #%2").arg(run.text).arg(run.color, 6, 16, QLatin1Char('0')));
}
