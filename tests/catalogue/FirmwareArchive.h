#pragma once
// A firmware archive as the maker publishes it: user_<v>.zip holding user1_<v>.sbin and
// user2_<v>.sbin (either may be left out), made with the program's own packer and encoder.
#include "SbinCoder.h"
#include "TestFiles.h"
#include "ZipThreadU.h"

#include <QTemporaryDir>

namespace FirmwareArchive {

inline QByteArray image(int which, const QString& version)
{
    // A plain image carrying its version marker, as the maker's build makes it.
    return TestFiles::randomBytes(60000 + which * 1111, quint32(which * 7 + version.size()))
         + "#VFVER!" + version.toLatin1() + "!" + TestFiles::randomBytes(3000, 99);
}

inline QByteArray make(const QString& version, bool withUser1 = true, bool withUser2 = true,
                       const QList<QPair<QString, QByteArray>>& extra = {})
{
    QTemporaryDir dir;
    for (int which : {1, 2}) {
        if ((which == 1 && !withUser1) || (which == 2 && !withUser2))
            continue;
        const QString name = Sbin::SbinFileName(QStringLiteral("user%1.bin").arg(which), version);
        TestFiles::writeFile(dir.filePath(name), Sbin::Encode(image(which, version)));
    }
    for (const auto& e : extra)
        TestFiles::writeFile(dir.filePath(e.first), e.second);
    const QString zip = dir.filePath(QStringLiteral("out.zip.tmp"));
    TZipThread::Pack(dir.path(), zip, QStringLiteral("*"), true);
    return TestFiles::readFile(zip);
}

}
