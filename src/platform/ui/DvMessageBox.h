#pragma once
// The one place that shows message boxes and the small dialogs that ask the user for a text or a
// file. Tests replace the user with responders that answer and record them (SetResponder,
// SetTextResponder, SetFileResponder).
#include "DvMessageKind.h"
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;

struct TDvShownMessage {
    QString text;
    QString caption;
    TDvMessageKind kind;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton; // NoButton: the box's own choice
};

class TDvMessageBox
{
public:
    // Shows the box over parent; for TDvMessageKind::Question answers QMessageBox::Yes or No,
    // otherwise QMessageBox::Ok.
    static QMessageBox::StandardButton Show(QWidget* parent, const QString& text, TDvMessageKind kind,
                                            QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static bool Ask(QWidget* parent, const QString& text) // " PYTANIE", true for Yes
    {
        return Show(parent, text, TDvMessageKind::Question) == QMessageBox::Yes;
    }
    // The same with No as the default answer, for a question whose Yes risks the user's data.
    static bool AskDefaultNo(QWidget* parent, const QString& text)
    {
        return Show(parent, text, TDvMessageKind::Question, QMessageBox::No) == QMessageBox::Yes;
    }

    // With a responder set no box is shown: the responder gets each message and gives the answer.
    // For a notice (TDvNoticeBox) the answer QMessageBox::NoButton leaves the box open.
    using Responder = std::function<QMessageBox::StandardButton(const TDvShownMessage&)>;
    static void SetResponder(Responder responder);

    // An input box: caption, prompt and default text. Returns false on Cancel.
    static bool InputQuery(QWidget* parent, const QString& caption, const QString& prompt, QString& value);
    // The same with masked input ("*"), for a password; the text responder answers it too.
    static bool PasswordQuery(QWidget* parent, const QString& caption, const QString& prompt, QString& value);
    using TextResponder = std::function<bool(const QString& caption, const QString& prompt, QString& value)>;
    static void SetTextResponder(TextResponder responder);

    // An open-file dialog starting in folder, with a file-type filter ("Binary Files (*.bin)").
    // Returns the chosen path, empty on Cancel.
    static QString OpenFileName(QWidget* parent, const QString& folder, const QString& filter);
    // The same question put by a dialog of the program's own (dialog runs it and returns the
    // chosen path, empty on Cancel); the file responder answers it as it answers OpenFileName.
    static QString OpenFileWith(const QString& folder, const QString& filter, const std::function<QString()>& dialog);
    // A save-file dialog offering suggestedPath (folder and file name), with a filter. Returns the
    // chosen path, empty on Cancel. The file responder answers it too (it gets suggestedPath).
    static QString SaveFileName(QWidget* parent, const QString& suggestedPath, const QString& filter);
    using FileResponder = std::function<QString(const QString& folder, const QString& filter)>;
    static void SetFileResponder(FileResponder responder);

    // A folder-browse dialog with a caption, starting in folder. Returns the chosen folder, empty
    // on Cancel.
    static QString SelectFolder(QWidget* parent, const QString& caption, const QString& folder);
    using FolderResponder = std::function<QString(const QString& caption, const QString& folder)>;
    static void SetFolderResponder(FolderResponder responder);
};

// A box raised by a network event (a module's datagram, the transfer watchdog, a server error).
// Showing it never blocks — no event loop runs inside the handler that raised it, so no other
// handler can run inside that one — and boxes never stack: while one is open, Show shows nothing
// and returns false (the caller puts the text in the console instead).
class TDvNoticeBox : public QObject
{
    Q_OBJECT
public:
    explicit TDvNoticeBox(QWidget* parent);
    ~TDvNoticeBox() override;

    // True when the box was shown (or handed to the test responder), false when one is open.
    bool Show(const QString& text, TDvMessageKind kind);
    bool IsOpen() const { return FOpen; }
    // Closes the open box as the user's OK would.
    void Dismiss();

signals:
    void Closed();

private:
    void Finished();

    QWidget* FParent;
    QPointer<QMessageBox> FBox;
    bool FOpen = false;
};
