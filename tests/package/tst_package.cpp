// The Debian package, built once by cpack from the build folder into a scratch folder: the files it
// holds, its control fields (dependencies from the libraries the programs really link, the flasher
// recommended), the programs started from a scratch root it was unpacked into, and the validators.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct TRun {
    int Code = -1;
    QString Output; // standard output and error together
};

TRun run(const QString& program, const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
        return {-1, QStringLiteral("%1 did not finish: %2").arg(program, p.errorString())};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

// The environment of someone starting an installed program from a terminal without a desktop:
// no display, no platform plugin chosen, no library path of the build.
QProcessEnvironment bareEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LD_LIBRARY_PATH"})
        env.remove(QString::fromLatin1(name));
    return env;
}

QStringList packagedPrograms()
{
    return {QStringLiteral("VelmoWiFiTools"), QStringLiteral("velmo")};
}

} // namespace

class TstPackage : public QObject
{
    Q_OBJECT

    QTemporaryDir FScratch;
    QString FDeb;  // the package file
    QString FRoot; // the package unpacked with dpkg -x
    QStringList FListed; // the files dpkg-deb -c lists, as absolute paths

    QString rootPath(const QString& path) const { return FRoot + path; }

private slots:
    void initTestCase()
    {
        QVERIFY(FScratch.isValid());
        const QString out = FScratch.filePath(QStringLiteral("out"));
        const TRun pack = run(QStringLiteral(VELMO_CPACK),
                              {"-G", "DEB", "--config", QStringLiteral(VELMO_BUILD_DIR "/CPackConfig.cmake"), "-B", out});
        QVERIFY2(pack.Code == 0, qPrintable(pack.Output));
        FDeb = out + QStringLiteral("/" VELMO_PACKAGE_FILE);
        QVERIFY2(QFileInfo(FDeb).isFile(), qPrintable(QStringLiteral("no %1 after:\n%2").arg(FDeb, pack.Output)));
        QVERIFY2(QFileInfo(FDeb).fileName().startsWith(QStringLiteral("velmowifitools_" VELMO_VERSION_TEXT "_")),
                 qPrintable(FDeb));

        const TRun contents = run(QStringLiteral(VELMO_DPKG_DEB), {"-c", FDeb});
        QVERIFY2(contents.Code == 0, qPrintable(contents.Output));
        // "-rwxr-xr-x root/root 123 2026-01-01 00:00 ./usr/bin/VelmoWiFiTools": the path is last.
        for (const QString& line : contents.Output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            FListed << line.section(QLatin1Char(' '), -1).mid(1);

        FRoot = FScratch.filePath(QStringLiteral("root"));
        const TRun unpack = run(QStringLiteral(VELMO_DPKG_DEB), {"-x", FDeb, FRoot});
        QVERIFY2(unpack.Code == 0, qPrintable(unpack.Output));
    }

    void holdsEveryFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("program") << "/usr/bin/VelmoWiFiTools";
        QTest::newRow("manual page") << "/usr/share/man/man1/VelmoWiFiTools.1.gz";
        QTest::newRow("launcher") << "/usr/share/applications/VelmoWiFiTools.desktop";
        QTest::newRow("icon") << "/usr/share/icons/hicolor/scalable/apps/velmowifitools.svg";
        QTest::newRow("metainfo") << "/usr/share/metainfo/" VELMO_APPSTREAM_ID ".metainfo.xml";
        QTest::newRow("copyright") << "/usr/share/doc/velmowifitools/copyright";
        QTest::newRow("changelog") << "/usr/share/doc/velmowifitools/changelog.gz";
        QTest::newRow("command-line program") << "/usr/bin/velmo";
        QTest::newRow("command-line manual page") << "/usr/share/man/man1/velmo.1.gz";
        QTest::newRow("bash completion") << "/usr/share/bash-completion/completions/velmo";
    }
    void holdsEveryFile()
    {
        QFETCH(QString, path);
        const QRegularExpression wanted(QRegularExpression::anchoredPattern(QRegularExpression::wildcardToRegularExpression(
            path, QRegularExpression::UnanchoredWildcardConversion)));
        const QStringList found = FListed.filter(wanted);
        QVERIFY2(found.size() == 1, qPrintable(QStringLiteral("%1 in:\n%2").arg(path, FListed.join(QLatin1Char('\n')))));
        // what is listed is what dpkg -x put there
        QVERIFY(QFileInfo(rootPath(found.first())).isFile());
        QVERIFY(QFileInfo(rootPath(found.first())).size() > 0);
    }

    void programsStartFromTheScratchRoot_data()
    {
        QTest::addColumn<QString>("program");
        for (const QString& program : packagedPrograms())
            QTest::newRow(qPrintable(program)) << program;
    }
    void programsStartFromTheScratchRoot()
    {
        QFETCH(QString, program);
        const QString file = rootPath(QStringLiteral("/usr/bin/") + program);
        QVERIFY(QFileInfo(file).isExecutable());
        // Without a display: --version is answered before any window system is touched.
        const TRun version = run(file, {QStringLiteral("--version")}, bareEnvironment());
        QVERIFY2(version.Code == 0, qPrintable(version.Output));
        // the first line names the version (and nothing complains before it)
        QVERIFY2(version.Output.section(QLatin1Char('\n'), 0, 0).contains(QStringLiteral(VELMO_VERSION_TEXT)), qPrintable(version.Output));
    }

    void launcherStartsTheInstalledProgram()
    {
        const QString launcher = rootPath(QStringLiteral("/usr/share/applications/VelmoWiFiTools.desktop"));
        const TRun validate = run(QStringLiteral(VELMO_DESKTOP_FILE_VALIDATE), {launcher});
        QVERIFY2(validate.Code == 0 && validate.Output.trimmed().isEmpty(), qPrintable(validate.Output));
        QFile f(launcher);
        QVERIFY(f.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        // the path the package installs to, not the folder the package was staged in
        QVERIFY2(lines.contains(QStringLiteral("Exec=\"/usr/bin/VelmoWiFiTools\"")), qPrintable(lines.join(QLatin1Char('\n'))));
    }

    void metainfoIsValid()
    {
        const QString metainfo = rootPath(QStringLiteral("/usr/share/metainfo/" VELMO_APPSTREAM_ID ".metainfo.xml"));
        const TRun validate = run(QStringLiteral(VELMO_APPSTREAMCLI), {"validate", "--no-net", metainfo});
        QVERIFY2(validate.Code == 0, qPrintable(validate.Output));
        QFile f(metainfo);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray xml = f.readAll();
        QVERIFY2(!xml.contains('@'), "a placeholder was left unfilled");
        // it points at the launcher the package holds
        QVERIFY(xml.contains("<launchable type=\"desktop-id\">VelmoWiFiTools.desktop</launchable>"));
    }

    void copyrightNamesBothLicences()
    {
        QFile f(rootPath(QStringLiteral("/usr/share/doc/velmowifitools/copyright")));
        QVERIFY(f.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString text = QString::fromUtf8(f.readAll());
        QVERIFY2(!text.contains(QLatin1Char('@')), "a placeholder was left unfilled");
        // each licence named by a file stanza has its own stanza with the text
        const QRegularExpression named(QStringLiteral("^Files: .*\\nCopyright: .*\\nLicense: (\\S+)$"),
                                       QRegularExpression::MultilineOption);
        QSet<QString> licences;
        for (auto it = named.globalMatch(text); it.hasNext();)
            licences << it.next().captured(1);
        QCOMPARE(licences, (QSet<QString>{QStringLiteral(VELMO_LICENSE_NAME), QStringLiteral("Espressif-MIT")}));
        for (const QString& licence : licences)
            QVERIFY2(text.contains(QStringLiteral("\n\nLicense: ") + licence + QStringLiteral("\n ")), qPrintable(licence));
        QVERIFY(text.contains(QStringLiteral("boot_v1.7.bin")));
        QVERIFY(text.contains(QStringLiteral("esp_init_data_default_v08.bin")));
    }

    // Depends comes from dpkg-shlibdeps: every library a packaged program links belongs to a package
    // named there; the flasher is recommended, not required.
    void dependenciesAreTheLinkedLibraries()
    {
        const TRun fields = run(QStringLiteral(VELMO_DPKG_DEB), {"-f", FDeb, "Depends", "Recommends"});
        QVERIFY2(fields.Code == 0, qPrintable(fields.Output));
        QString depends, recommends;
        for (const QString& line : fields.Output.split(QLatin1Char('\n'))) {
            if (line.startsWith(QStringLiteral("Depends: ")))
                depends = line.mid(9);
            else if (line.startsWith(QStringLiteral("Recommends: ")))
                recommends = line.mid(12);
        }
        QSet<QString> dependsOn;
        for (const QString& alternatives : depends.split(QLatin1Char(',')))
            for (const QString& one : alternatives.split(QLatin1Char('|')))
                dependsOn << one.trimmed().section(QLatin1Char(' '), 0, 0).section(QLatin1Char(':'), 0, 0);
        QVERIFY2(!recommends.isEmpty() && recommends.split(QLatin1Char(',')).first().trimmed().startsWith(QStringLiteral("esptool")),
                 qPrintable(fields.Output));
        QVERIFY2(!dependsOn.contains(QStringLiteral("esptool")), qPrintable(depends));

        for (const QString& program : packagedPrograms()) {
            const QString file = rootPath(QStringLiteral("/usr/bin/") + program);
            // the libraries the program names itself (not those they load in turn) ...
            const TRun dynamic = run(QStringLiteral("readelf"), {"-d", file});
            QVERIFY2(dynamic.Code == 0, qPrintable(dynamic.Output));
            static const QRegularExpression needed(QStringLiteral("\\(NEEDED\\)\\s+Shared library: \\[([^\\]]+)\\]"));
            QStringList sonames;
            for (auto it = needed.globalMatch(dynamic.Output); it.hasNext();)
                sonames << it.next().captured(1);
            QVERIFY2(sonames.size() > 3, qPrintable(dynamic.Output));
            // ... and the files the loader finds for them
            const TRun ldd = run(QStringLiteral("ldd"), {file}, bareEnvironment());
            QVERIFY2(ldd.Code == 0, qPrintable(ldd.Output));
            for (const QString& soname : sonames) {
                // "\tlibz.so.1 => /lib/x86_64-linux-gnu/libz.so.1 (0x...)", the loader as "\t/lib64/ld-linux-x86-64.so.2 (0x...)"
                const QString name = QRegularExpression::escape(soname);
                const QRegularExpression found(QStringLiteral("^\\s*(?:%1 => )?(/\\S*/%1) \\(").arg(name), QRegularExpression::MultilineOption);
                const QString library = found.match(ldd.Output).captured(1);
                QVERIFY2(!library.isEmpty(), qPrintable(soname + QStringLiteral(" not found:\n") + ldd.Output));
                const QString owner = owningPackage(library);
                QVERIFY2(!owner.isEmpty(), qPrintable(library + QStringLiteral(" belongs to no installed package")));
                QVERIFY2(dependsOn.contains(owner),
                         qPrintable(QStringLiteral("%1 (%2) is linked by %3 but not in Depends: %4").arg(library, owner, program, depends)));
            }
        }
    }

    void lintianFindsNoErrors()
    {
        if (QStringLiteral(VELMO_LINTIAN).isEmpty())
            QSKIP("lintian is not installed");
        const TRun lintian = run(QStringLiteral(VELMO_LINTIAN), {"--no-cfg", "--tag-display-limit", "0", FDeb});
        QStringList errors;
        for (const QString& line : lintian.Output.split(QLatin1Char('\n')))
            if (line.startsWith(QStringLiteral("E: ")))
                errors << line;
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
        QVERIFY2(lintian.Code == 0 || lintian.Code == 2, qPrintable(lintian.Output)); // 2: warnings only
    }

private:
    // The installed package a library file belongs to (dpkg knows some by their /lib path only).
    static QString owningPackage(const QString& library)
    {
        QStringList candidates{library, QFileInfo(library).canonicalFilePath()};
        for (const QString& path : QStringList(candidates)) {
            if (path.startsWith(QStringLiteral("/usr/lib/")))
                candidates << path.mid(4);
            else if (path.startsWith(QStringLiteral("/lib/")))
                candidates << QStringLiteral("/usr") + path;
        }
        for (const QString& path : candidates) {
            const TRun search = run(QStringLiteral("dpkg-query"), {"-S", path});
            if (search.Code == 0)
                return search.Output.section(QLatin1Char(':'), 0, 0).trimmed();
        }
        return QString();
    }
};

QTEST_GUILESS_MAIN(TstPackage)
#include "tst_package.moc"
