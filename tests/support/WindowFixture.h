#pragma once
// What every test of the main window needs: the three forms made as the program makes them, with
// every maker server pointed at a closed local port; the message boxes, input dialogs and desktop
// requests answered and recorded instead of shown; readers of the log console; and clicks that
// happen only where a user could click.
//
//   class TstX : public QObject {
//       TWindowFixture FWin;                 // one per test program
//       void cleanup() { FWin.destroy(); }
//       void t() {
//           TForm1* f = FWin.create();       // shown and exposed
//           f->PageControl->setCurrentIndex(1);
//           CLICK_VISIBLE(f->AdvGlowButton5);
//           QCOMPARE(FWin.takeMessages(), QStringList{" BŁĄD !: ..."});
//       }
//   };
#include "DesktopServices.h"
#include "DvMessageBox.h"
#include "TestStep.h"

#include <QList>
#include <QMessageBox>
#include <QRgb>
#include <QString>
#include <QStringList>
#include <QTest>
#include <optional>

class QAction;
class QComboBox;
class QWidget;
class TForm1;

class TWindowFixture
{
public:
    // Sets the application name, points "UpdateServer" and "DownloadServer" at a closed local port
    // and "HomePage" at https://home.example.invalid/, and installs the responders below.
    TWindowFixture();
    // Destroys the forms and removes the responders.
    ~TWindowFixture();
    TWindowFixture(const TWindowFixture&) = delete;
    TWindowFixture& operator=(const TWindowFixture&) = delete;

    // The closed local port's address, as the server settings take it ("http://127.0.0.1:<port>").
    static QString unreachableServer();
    // Stores the server settings above again (after a test changed or cleared the store).
    static void useUnreachableServers();

    // Creates the main window and the two dialogs as the program does; the main window is shown
    // and exposed unless show is false (a shown window runs the FOTA server's autostart).
    TForm1* create(bool show = true);
    // Destroys them (ending flasher runs first); nothing happens when none exist.
    void destroy();

    // ---- message boxes (TDvMessageBox::Show) ----
    // The answer to " PYTANIE" questions; No until set. Other boxes are answered with Ok.
    void setAnswer(QMessageBox::StandardButton answer) { FAnswer = answer; }
    // While away, every box is recorded and answered with NoButton: a notice (TDvNoticeBox) stays
    // open as when nobody is at the screen.
    void setAway(bool away) { FAway = away; }
    // While on, boxes are really shown (and not recorded): the test answers them by clicking.
    void setRealBoxes(bool real);
    const QList<TDvShownMessage>& messages() const { return FMessages; }
    // The boxes shown since the last take, as "caption: text", and forgets them.
    QStringList takeMessages();

    // ---- input, file and folder dialogs ----
    // The text an input box returns; std::nullopt cancels it (the default).
    void setTextAnswer(std::optional<QString> answer) { FTextAnswer = std::move(answer); }
    // The path an open-file or a folder dialog returns; empty cancels it (the default).
    void setFileAnswer(const QString& path) { FFileAnswer = path; }
    void setFolderAnswer(const QString& path) { FFolderAnswer = path; }
    // The captions or prompts of the dialogs shown since the last take, as "kind: caption|prompt".
    QStringList takeDialogs();

    // ---- desktop requests (DesktopServices) ----
    struct Request {
        DesktopServices::Action action;
        QString target;
    };
    const QList<Request>& requests() const { return FRequests; }
    void clearRequests() { FRequests.clear(); }

    // ---- the log console ----
    // A run of text in one colour; a line break belongs to the run before it.
    struct ConsoleRun {
        QString text;
        QRgb color;
        bool operator==(const ConsoleRun& o) const { return text == o.text && color == o.color; }
    };
    static QString consoleText(const TForm1* f);
    // The console's lines (the last one is empty when the text ends with a line break).
    static QStringList consoleLines(const TForm1* f);
    static QList<ConsoleRun> consoleRuns(const TForm1* f);
    // The colour of the first character of the first line starting with text; kNoSuchLine when
    // no line does.
    static constexpr QRgb kNoSuchLine = 0xFF000000;
    static QRgb colourOfLine(const TForm1* f, const QString& text);

private:
    void installMessageResponder();

    QMessageBox::StandardButton FAnswer = QMessageBox::No;
    bool FAway = false;
    QList<TDvShownMessage> FMessages;
    std::optional<QString> FTextAnswer;
    QString FFileAnswer;
    QString FFolderAnswer;
    QStringList FDialogs;
    QList<Request> FRequests;
};

// Clicks (or double-clicks) w with the mouse after verifying that a user could: it is visible on
// screen and enabled. Use the macros in test functions: they end the test when the check failed.
void clickVisible(QWidget* w, Qt::MouseButton button = Qt::LeftButton);
void doubleClickVisible(QWidget* w);
// Triggers a menu action the way a user does: its menu pops up (so the menu's own enabling runs),
// the action must be visible and enabled there, the menu closes and the action fires. An action
// outside any menu must be visible and enabled.
void triggerVisible(QAction* action);
// Opens a combo box's list the way a user does from the keyboard (F4) after verifying that the box
// is visible and enabled, then closes it again with Escape (an empty list does not open).
void dropDownVisible(QComboBox* box);

#define CLICK_VISIBLE(w) TEST_STEP(clickVisible(w))
#define DOUBLE_CLICK_VISIBLE(w) TEST_STEP(doubleClickVisible(w))
#define DROP_DOWN_VISIBLE(w) TEST_STEP(dropDownVisible(w))
#define TRIGGER_VISIBLE(a) TEST_STEP(triggerVisible(a))

namespace QTest {
char* toString(const TWindowFixture::ConsoleRun& run);
}
