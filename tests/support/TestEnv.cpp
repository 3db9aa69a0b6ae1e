#include "TestEnv.h"
#include <QByteArray>
#include <QDir>

namespace TestEnv {

QString testPathDir()
{
    return QString::fromLocal8Bit(qgetenv("VELMO_TEST_PATH"));
}

void preferTestPrograms()
{
    const QString dir = testPathDir();
    if (dir.isEmpty())
        return;
    const QByteArray path = qgetenv("PATH");
    // If the folder is already first in PATH, it is not added again, so repeated calls do not
    // stack it.
    if (path.startsWith(QFile::encodeName(dir) + ':'))
        return;
    qputenv("PATH", QFile::encodeName(dir) + ':' + path);
}

}
