#pragma once
#include <QString>
#include <QMetaType>

// The kinds of message box the program shows. Core components name a kind when they ask the
// window to show a box (through a signal); the window shows it with the kind's caption and icon.
enum class TDvMessageKind {
    Error,         // " BŁĄD !"      the program's own errors
    FlasherError,  // "ERROR"        the flasher's error text
    Warning,       // " OSTRZEŻENIE"
    Information,   // " INFORMACJA"
    Question       // " PYTANIE"     Yes/No
};
Q_DECLARE_METATYPE(TDvMessageKind)

QString DvMessageCaption(TDvMessageKind kind);
