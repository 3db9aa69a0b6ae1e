#include "EspStandin.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace EspStandin {

namespace {

// 32-bit FNV-1a: each byte is XORed in, then multiplied by the FNV prime, wrapping modulo 2^32.
quint32 fnv1a(const QByteArray& bytes)
{
    quint32 h = 2166136261u;
    for (char c : bytes) {
        h ^= quint8(c);
        h *= 16777619u;
    }
    return h;
}

QString fileNameFor(const QString& port)
{
    QString name = port;
    // Any character other than an ASCII letter, digit, '.' or '-' becomes '_', so "/dev/ttyUSB0"
    // gives "_dev_ttyUSB0.flash".
    for (QChar& c : name) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'.' && c != u'-')
            c = u'_';
    }
    return name + QStringLiteral(".flash");
}

}

QString defaultPort()
{
    return QStringLiteral("/dev/ttyUSB0");
}

QString stateDir()
{
    const QString dir = QString::fromLocal8Bit(qgetenv(kStateDirVar));
    return dir.isEmpty() ? QDir::tempPath() + QStringLiteral("/velmo-espsim") : dir;
}

QString flashFilePath(const QString& port)
{
    return stateDir() + u'/' + fileNameFor(port);
}

QByteArray mac(const QString& port)
{
    const quint32 h = fnv1a(port.toUtf8());
    const char bytes[6] = {char(0x5c), char(0xcf), char(0x7f), char(h >> 16), char(h >> 8), char(h)};
    return QByteArray(bytes, 6);
}

QString macText(const QString& port)
{
    const QByteArray m = mac(port);
    QStringList parts;
    for (char b : m)
        parts << QStringLiteral("%1").arg(quint8(b), 2, 16, QLatin1Char('0'));
    return parts.join(u':');
}

QByteArray factoryFlash(const QString& port)
{
    QByteArray data(kFlashSize, Qt::Uninitialized);
    // ORing in 1 keeps the xorshift state nonzero, since a zero state would produce only zero
    // bytes.
    quint32 x = fnv1a(port.toUtf8()) | 1u;
    for (qsizetype i = 0; i < data.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        quint8 b = quint8(x >> 11);
        if (b == 0xFF) // an erased byte would hide an erase that did not happen
            b = 0x7F;
        data[i] = char(b);
    }
    return data;
}

QByteArray flashContents(const QString& port)
{
    QFile f(flashFilePath(port));
    if (!f.open(QIODevice::ReadOnly))
        return factoryFlash(port);
    return f.readAll();
}

bool setFlashContents(const QString& port, const QByteArray& data)
{
    if (data.size() != kFlashSize || !QDir().mkpath(stateDir()))
        return false;
    QSaveFile f(flashFilePath(port));
    // QSaveFile writes to a temporary file and renames it on commit, so a reader never sees half
    // an image.
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size() && f.commit();
}


QList<QStringList> loggedRuns(const QString& logFile)
{
    QList<QStringList> runs;
    QFile f(logFile);
    if (!f.open(QIODevice::ReadOnly))
        return runs;
    // Blank lines are skipped, but a line that is not a JSON array still adds an empty argument
    // list.
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        QStringList args;
        for (const QJsonValue& v : QJsonDocument::fromJson(line).array())
            args << v.toString();
        runs << args;
    }
    return runs;
}

}
