/*
 * Converts between Windows-1250 bytes and Qt strings using two tables built once, on first use,
 * from Qt's own decoder. Decoding looks up each byte. Encoding passes ASCII through unchanged and
 * looks other characters up in the inverse table, with '?' for anything the table lacks.
 */
#include "CodePage.h"

#include <QHash>
#include <QStringDecoder>
#include <array>

namespace {

// The byte-to-character table comes from the converter itself; the way back is its inverse.
struct TWin1250Tables {
    std::array<QChar, 256> toChar;
    QHash<char16_t, char> toByte;
    TWin1250Tables()
    {
        QStringDecoder dec("windows-1250");
        QByteArray all(256, Qt::Uninitialized);
        for (int i = 0; i < 256; ++i)
            all[i] = char(i);
        // When the decoder is unavailable, each byte maps to the Latin-1 character with the same
        // code.
        const QString s = dec.isValid() ? dec.decode(all) : QString::fromLatin1(all);
        for (int i = 0; i < 256; ++i) {
            const QChar c = i < s.size() ? s.at(i) : QChar(i);
            toChar[i] = c;
            // If two bytes decode to the same character, the later byte is the one the inverse
            // table keeps.
            toByte.insert(c.unicode(), char(i));
        }
    }
};

const TWin1250Tables& tables()
{
    // A function-local static is initialised once, and C++ makes that first initialisation
    // thread-safe.
    static const TWin1250Tables t;
    return t;
}

}

namespace CodePage {

QString AnsiToString(const QByteArray& value)
{
    const auto& t = tables().toChar;
    QString s(value.size(), Qt::Uninitialized);
    QChar* out = s.data();
    for (qsizetype i = 0; i < value.size(); ++i)
        out[i] = t[uchar(value.at(i))];
    return s;
}

QByteArray StringToAnsi(const QString& value)
{
    const auto& t = tables().toByte;
    QByteArray b;
    b.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c.unicode() < 0x80) {
            b.append(char(c.unicode()));
        } else if (c.isHighSurrogate() && i + 1 < value.size() && value.at(i + 1).isLowSurrogate()) {
            b.append('?');
            ++i;
        } else {
            const auto it = t.constFind(c.unicode());
            b.append(it != t.constEnd() ? it.value() : '?');
        }
    }
    return b;
}

}
