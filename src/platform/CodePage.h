#pragma once
// The program's 8-bit code page, Windows-1250 (Central European), both ways. Every byte survives
// a round trip; a character Windows-1250 cannot hold becomes '?'.
#include <QByteArray>
#include <QString>

namespace CodePage {
QString AnsiToString(const QByteArray& value);
QByteArray StringToAnsi(const QString& value);
inline QByteArray Win1250ToUtf8(const QByteArray& value) { return AnsiToString(value).toUtf8(); }
inline QByteArray Utf8ToWin1250(const QByteArray& value) { return StringToAnsi(QString::fromUtf8(value)); }
}
