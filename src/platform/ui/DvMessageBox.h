#pragma once
// The one place that shows message boxes. Tests replace the user with a responder that
// answers and records every box (see SetResponder).
#include "DvMessageKind.h"
#include <QMessageBox>
#include <functional>

class QWidget;

struct TDvShownMessage {
    QString text;
    QString caption;
    TDvMessageKind kind;
};

class TDvMessageBox
{
public:
    // Shows the box over parent; for TDvMessageKind::Question answers QMessageBox::Yes or No,
    // otherwise QMessageBox::Ok.
    static QMessageBox::StandardButton Show(QWidget* parent, const QString& text, TDvMessageKind kind);
    static bool Ask(QWidget* parent, const QString& text) // " PYTANIE", true for Yes
    {
        return Show(parent, text, TDvMessageKind::Question) == QMessageBox::Yes;
    }

    // With a responder set no box is shown: the responder gets each message and gives the answer.
    using Responder = std::function<QMessageBox::StandardButton(const TDvShownMessage&)>;
    static void SetResponder(Responder responder);
};
