#pragma once
// Small file helpers shared by the tests.
#include <QByteArray>
#include <QMap>
#include <QString>

namespace TestFiles {
// Writes data to path (replacing it); true when every byte was written.
bool writeFile(const QString& path, const QByteArray& data);
// The whole file, empty when it cannot be read.
QByteArray readFile(const QString& path);
// n reproducible pseudo-random bytes for a seed.
QByteArray randomBytes(qsizetype n, quint32 seed);
// The SHA-256 values (lower-case hex) of the files listed in a SOURCE.md table of carried
// files: rows "| `name` | size | sha-256 | ... |". Empty when the file cannot be read.
QMap<QString, QByteArray> sha256FromSourceList(const QString& sourceMd);
// The SHA-256 of data, lower-case hex.
QByteArray sha256Hex(const QByteArray& data);
}
