#pragma once
// A small "python311.zip" as the download server offers it: python311/bin/python3 (a shell
// script handing over to this machine's python3) and launcher scripts whose first line names the
// interpreter on the machine the runtime was built on. Entries carry Unix modes, as a zip made
// on Linux does.
#include "TestFiles.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <zip.h>

namespace RuntimeArchive {

struct Entry {
    QByteArray name;
    QByteArray data;
    unsigned mode = 0644;
};

inline QByteArray make(const QList<Entry>& entries)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("python311.zip"));
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za)
        return {};
    for (const Entry& e : entries) {
        zip_int64_t i;
        if (e.name.endsWith('/')) {
            i = zip_dir_add(za, e.name.constData(), 0);
        } else {
            zip_source_t* s = zip_source_buffer(za, e.data.constData(), zip_uint64_t(e.data.size()), 0);
            i = zip_file_add(za, e.name.constData(), s, 0);
        }
        if (i >= 0)
            zip_file_set_external_attributes(za, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t((e.name.endsWith('/') ? S_IFDIR : S_IFREG) | e.mode) << 16);
    }
    if (zip_close(za) != 0)
        return {};
    return TestFiles::readFile(path);
}

// The build machine's interpreter line the maker's scripts start with.
inline const QByteArray kBuiltInterpreter = "#!/opt/build/python311/bin/python3";

// A launcher script in the shape pip writes; body is its text after the interpreter line.
inline QByteArray script(const QByteArray& body)
{
    return kBuiltInterpreter + "\n" + body;
}

// The runtime: the interpreter, three of the four launcher scripts (esp_rfc2217_server.py is
// missing) and a script whose first line names another interpreter. esptool.py appends its own
// path to the file named by VELMO_RUNTIME_LOG, then runs standin (when given) with its arguments.
inline QList<Entry> runtimeEntries(const QString& standin = QString())
{
    QByteArray esptool = "import os, sys\n"
                         "log = os.environ.get('VELMO_RUNTIME_LOG')\n"
                         "if log:\n"
                         "    open(log, 'a').write(os.path.abspath(sys.argv[0]) + '\\n')\n";
    if (!standin.isEmpty())
        esptool += "os.execv('" + QFile::encodeName(standin) + "', ['esptool.py'] + sys.argv[1:])\n";
    else
        esptool += "print('esptool.py v4.7.0 from the runtime')\n";
    return {
        {"python311/", {}, 0755},
        {"python311/bin/", {}, 0755},
        {"python311/bin/python3", "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n", 0755},
        {"python311/bin/esptool.py", script(esptool), 0755},
        {"python311/bin/espefuse.py", script("import sys\nprint('espefuse')\n"), 0755},
        {"python311/bin/espsecure.py", script("import sys\r\nprint('espsecure')\r\n"), 0755},
        {"python311/bin/other-tool", "#!/bin/sh\necho other\n", 0755},
        {"python311/lib/README.txt", "the runtime's library\n", 0644},
    };
}

}
