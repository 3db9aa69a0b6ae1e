/*
 * Copies the text one character at a time and turns each control character into a visible escape,
 * so nothing in it can break a console line or start a new one.
 */
#include "ShownText.h"

QString EscapeControlCharacters(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n')
            out += QLatin1String("\\n");
        else if (u == u'\r')
            out += QLatin1String("\\r");
        else if (u == u'\t')
            out += QLatin1String("\\t");
        else if (c.category() == QChar::Other_Control || u == 0x2028 || u == 0x2029)
            out += (u < 0x100 ? QLatin1String("\\x") : QLatin1String("\\u"))
                   + QString::number(u, 16).toUpper().rightJustified(u < 0x100 ? 2 : 4, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}
