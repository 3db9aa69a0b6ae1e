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
    if (textResponder())
        return textResponder()(caption, prompt, value);
    bool ok = false;
    const QString answer = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, value, &ok);
    if (ok)
        value = answer;
    return ok;
}

QString TDvMessageBox::OpenFileName(QWidget* parent, const QString& folder, const QString& filter)
{
    if (fileResponder())
        return fileResponder()(folder, filter);
    return QFileDialog::getOpenFileName(parent, QString(), folder, filter);
}

QMessageBox::StandardButton TDvMessageBox::Show(QWidget* parent, const QString& text, TDvMessageKind kind)
{
    const TDvShownMessage msg{text, DvMessageCaption(kind), kind};
    if (responder())
        return responder()(msg);

    QMessageBox::Icon icon = QMessageBox::Information;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    switch (kind) {
    case TDvMessageKind::Error:
    case TDvMessageKind::FlasherError: icon = QMessageBox::Critical; break;
    case TDvMessageKind::Warning: icon = QMessageBox::Warning; break;
    case TDvMessageKind::Information: icon = QMessageBox::Information; break;
    case TDvMessageKind::Question:
        icon = QMessageBox::Question;
        buttons = QMessageBox::Yes | QMessageBox::No;
        break;
    }
    QMessageBox box(icon, msg.caption, text, buttons, parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
