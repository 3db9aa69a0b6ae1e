/*
 * Reports the build's version numbers, taken from compile-time macros, as text, and compares
 * dotted version strings part by part as numbers.
 */
#include "AppVersion.h"
#include <QStringList>

namespace AppVersion {

int Major() { return VELMO_VERSION_MAJOR; }
int Minor() { return VELMO_VERSION_MINOR; }
int Release() { return VELMO_VERSION_PATCH; }
int Build() { return VELMO_VERSION_TWEAK; }

QString Full()
{
    return QStringLiteral("%1.%2.%3.%4").arg(Major()).arg(Minor()).arg(Release()).arg(Build());
}

QString VersionText()
{
    // The third number shown is Build(), not Release().
    return QStringLiteral("ver: %1.%2.%3").arg(Major()).arg(Minor()).arg(Build());
}

static QList<qint64> parts(const QString& text)
{
    QList<qint64> out;
    for (const QString& p : text.trimmed().split(QLatin1Char('.'))) {
        bool ok = false;
        const qint64 n = p.trimmed().toLongLong(&ok);
        // A part that is not a non-negative integer counts as 0, so "1.x.3" reads as 1, 0, 3.
        out.append(ok && n >= 0 ? n : 0);
    }
    return out;
}

int Compare(const QString& a, const QString& b)
{
    const QList<qint64> pa = parts(a), pb = parts(b);
    const qsizetype n = qMax(pa.size(), pb.size());
    for (qsizetype i = 0; i < n; ++i) {
        // The shorter list is padded with zeros, so "1.2" compares equal to "1.2.0".
        const qint64 x = i < pa.size() ? pa[i] : 0;
        const qint64 y = i < pb.size() ? pb[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

}
