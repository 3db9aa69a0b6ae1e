#pragma once
// What the main window's source files share while they build and wire the window.
#include <QString>

namespace Unit1Build {

inline constexpr int kFormWidth = 632;
inline constexpr int kFormMinHeight = 586;
inline constexpr int kPageControlHeight = 176;

// Every control is found by its name (objectName equals the member name).
template <class W>
inline W* named(W* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// Captions write one ampersand as "&&". Menus, buttons and group boxes show it as one by
// themselves; a plain label shows what it is given, so it gets the single one.
QString amp(const char* text);

}
