/*
 * Gives tests whole-file reads and writes, seeded pseudo-random bytes, and SHA-256 values, both
 * computed and read from a Markdown table.
 */
#include "TestFiles.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace TestFiles {

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray randomBytes(qsizetype n, quint32 seed)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    // QRandomGenerator with a fixed seed is deterministic, so the same seed and length always
    // yield the same bytes.
    for (char& c : b)
        c = char(gen.bounded(256));
    return b;
}

QMap<QString, QByteArray> sha256FromSourceList(const QString& sourceMd)
{
    QMap<QString, QByteArray> sums;
    // Matches table rows whose first cell is a backquoted name and whose third cell is 64 hex
    // digits, skipping the second cell. A later row with the same name replaces the earlier one.
    static const QRegularExpression row(QStringLiteral(R"(^\|\s*`([^`]+)`\s*\|[^|]*\|\s*([0-9a-fA-F]{64})\s*\|)"),
                                        QRegularExpression::MultilineOption);
    auto it = row.globalMatch(QString::fromUtf8(readFile(sourceMd)));
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        sums.insert(m.captured(1), m.captured(2).toLower().toLatin1());
    }
    return sums;
}

QByteArray sha256Hex(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

}
