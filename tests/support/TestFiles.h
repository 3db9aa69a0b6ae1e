#pragma once
// Small file helpers shared by the tests.
#include <QByteArray>
#include <QString>

namespace TestFiles {
// Writes data to path (replacing it); true when every byte was written.
bool writeFile(const QString& path, const QByteArray& data);
// The whole file, empty when it cannot be read.
QByteArray readFile(const QString& path);
// n reproducible pseudo-random bytes for a seed.
QByteArray randomBytes(qsizetype n, quint32 seed);
}
