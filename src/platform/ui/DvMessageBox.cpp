/*
 * Gathers message boxes, text and password prompts, and file and folder choosers in one place.
 * Each kind of request first checks its process-wide responder; when one is set, it answers and no
 * dialog is shown. Show() runs a blocking modal box and returns the pressed button. TDvNoticeBox
 * instead opens at most one window-modal box at a time and reports its closing through Closed.
 * Responders live in function-local statics and are shared by every caller until they are
 * replaced.
 */
#include "DvMessageBox.h"
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace {
TDvMessageBox::Responder& responder()
{
    static TDvMessageBox::Responder r;
    return r;
}
TDvMessageBox::TextResponder& textResponder()
{
    static TDvMessageBox::TextResponder r;
    return r;
}
TDvMessageBox::FileResponder& fileResponder()
{
    static TDvMessageBox::FileResponder r;
    return r;
}
TDvMessageBox::FolderResponder& folderResponder()
{
    static TDvMessageBox::FolderResponder r;
    return r;
}
// Both error kinds share the critical icon; Information, and any value outside the switch, gets
// the information icon.
QMessageBox::Icon iconOf(TDvMessageKind kind)
{
    switch (kind) {
    case TDvMessageKind::Error:
    case TDvMessageKind::FlasherError: return QMessageBox::Critical;
    case TDvMessageKind::Warning: return QMessageBox::Warning;
    case TDvMessageKind::Question: return QMessageBox::Question;
    case TDvMessageKind::Information: break;
    }
    return QMessageBox::Information;
}
}

void TDvMessageBox::SetFolderResponder(FolderResponder r)
{
    folderResponder() = std::move(r);
}

QString TDvMessageBox::SelectFolder(QWidget* parent, const QString& caption, const QString& folder)
{
    if (folderResponder())
        return folderResponder()(caption, folder);
    return QFileDialog::getExistingDirectory(parent, caption, folder, QFileDialog::ShowDirsOnly);
}

void TDvMessageBox::SetResponder(Responder r)
{
    responder() = std::move(r);
}

void TDvMessageBox::SetTextResponder(TextResponder r)
{
    textResponder() = std::move(r);
}

void TDvMessageBox::SetFileResponder(FileResponder r)
{
    fileResponder() = std::move(r);
}

bool TDvMessageBox::InputQuery(QWidget* parent, const QString& caption, const QString& prompt, QString& value)
{
    // The responder gets value and may change it; its return is taken as the OK or Cancel answer,
    // as from the real dialog.
    if (textResponder())
        return textResponder()(caption, prompt, value);
    bool ok = false;
    const QString answer = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, value, &ok);
    // On Cancel, value keeps its previous content.
    if (ok)
        value = answer;
    return ok;
}

bool TDvMessageBox::PasswordQuery(QWidget* parent, const QString& caption, const QString& prompt, QString& value)
{
    // Password prompts use the same text responder, which receives the current value; the real
    // dialog below never shows that value.
    if (textResponder())
        return textResponder()(caption, prompt, value);
    QInputDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("PasswordDialog"));
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    // The field starts empty whatever value holds, so no earlier text is put into the field.
    dialog.setTextValue(QString());
    dialog.setTextEchoMode(QLineEdit::Password);
    // These hints ask input methods not to show, keep or predict the typed text.
    dialog.setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    dialog.setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    dialog.setCancelButtonText(QStringLiteral("Cancel"));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    value = dialog.textValue();
    return true;
}

QString TDvMessageBox::SaveFileName(QWidget* parent, const QString& suggestedPath, const QString& filter)
{
    // Save and open share the one file responder, which gets the suggested path or folder and the
    // filter.
    if (fileResponder())
        return fileResponder()(suggestedPath, filter);
    return QFileDialog::getSaveFileName(parent, QString(), suggestedPath, filter);
}

QString TDvMessageBox::OpenFileName(QWidget* parent, const QString& folder, const QString& filter)
{
    if (fileResponder())
        return fileResponder()(folder, filter);
    return QFileDialog::getOpenFileName(parent, QString(), folder, filter);
}

QString TDvMessageBox::OpenFileWith(const QString& folder, const QString& filter, const std::function<QString()>& dialog)
{
    // Lets the caller supply its own dialog while the file responder still takes precedence.
    if (fileResponder())
        return fileResponder()(folder, filter);
    return dialog();
}

QMessageBox::StandardButton TDvMessageBox::Show(QWidget* parent, const QString& text, TDvMessageKind kind,
                                                QMessageBox::StandardButton defaultButton)
{
    const TDvShownMessage msg{text, DvMessageCaption(kind), kind, defaultButton};
    if (responder())
        return responder()(msg);

    // Questions get Yes and No buttons; every other kind gets a single OK.
    const QMessageBox::StandardButtons buttons =
        kind == TDvMessageKind::Question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok;
    QMessageBox box(iconOf(kind), msg.caption, text, buttons, parent);
    // NoButton leaves the default button to Qt.
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    // exec returns the pressed standard button as an int.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

TDvNoticeBox::TDvNoticeBox(QWidget* parent)
    : QObject(parent)
    , FParent(parent)
{
}

TDvNoticeBox::~TDvNoticeBox()
{
    // The box's parent is FParent, not this object, so a box that is still open is removed here.
    if (FBox)
        FBox->deleteLater();
}

bool TDvNoticeBox::Show(const QString& text, TDvMessageKind kind)
{
    // Only one notice at a time: while one is open, Show returns false and shows nothing.
    if (FOpen)
        return false;
    FOpen = true;
    const TDvShownMessage msg{text, DvMessageCaption(kind), kind};
    if (responder()) {
        // A responder that returns NoButton leaves the notice open until Dismiss; any other button
        // closes it at once.
        if (responder()(msg) != QMessageBox::NoButton)
            FOpen = false; // answered at once
        return true;
    }
    auto* box = new QMessageBox(iconOf(kind), msg.caption, text, QMessageBox::Ok, FParent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    FBox = box;
    // finished, whether from OK, Esc or Dismiss, runs Finished, which lets Show open a box again
    // and emits Closed.
    connect(box, &QMessageBox::finished, this, &TDvNoticeBox::Finished);
    box->open(); // window-modal, and returns at once
    return true;
}

void TDvNoticeBox::Dismiss()
{
    if (!FOpen)
        return;
    if (FBox) {
        // Closing through the box runs Finished by way of finished, so Closed is emitted once.
        FBox->done(QMessageBox::Ok); // finished() follows
        return;
    }
    // With no box, the notice came from a responder and is closed here directly.
    Finished();
}

void TDvNoticeBox::Finished()
{
    FBox.clear();
    FOpen = false;
    emit Closed();
}
