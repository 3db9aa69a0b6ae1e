#pragma once
// Text that came from outside (a module, an archive, a server) on its way to the console.
#include <QString>

// Control characters written out as escapes (\n, \r, \t, \xNN; \uNNNN for the line and
// paragraph separators), so such a text can never start a console line of its own.
QString EscapeControlCharacters(const QString& text);
