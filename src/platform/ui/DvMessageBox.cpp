#include "DvMessageBox.h"
#include <QMessageBox>

namespace {
TDvMessageBox::Responder& responder()
{
    static TDvMessageBox::Responder r;
    return r;
}
}

void TDvMessageBox::SetResponder(Responder r)
{
    responder() = std::move(r);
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
