// The installed tree: `cmake --install` into a temporary prefix puts the program, its launcher
// (a valid desktop entry that starts the installed program and names its icon) and the icon in
// their usual places; the autostart entry made for the installed program is valid as well.
#include "DvFormSR.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <QXmlStreamReader>

namespace {

// Code stays -1 when the process could not start, did not finish in time or crashed.
struct TRun {
    int Code = -1;
    QString Output;
};

TRun run(const QString& program, const QStringList& args)
{
    QProcess p;
    // The channels are merged, so Output holds stderr as well.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // Waits up to two minutes; on a timeout or a failed start the default TRun is returned (-1,
    // empty output).
    if (!p.waitForFinished(120000))
        return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

// The value of key in the [Desktop Entry] group, as written.
QString desktopValue(const QString& file, const QString& key)
{
    QFile f(file);
    // The value is a marker string rather than an empty string, so a failed QCOMPARE shows why.
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return QStringLiteral("<unreadable>");
    // The first line that starts with "key=" wins, and its value is the untrimmed rest after '='.
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')))
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    return QStringLiteral("<missing>");
}

} // namespace

class TstInstall : public QObject
{
    Q_OBJECT

private slots:
    void installedTree_data()
    {
        QTest::addColumn<QString>("prefixName");
        QTest::newRow("plain prefix") << "prefix";
        // A blank in the prefix tests the quoting of the launcher's Exec.
        QTest::newRow("prefix with blanks") << "my tools";
    }
    void installedTree()
    {
        QFETCH(QString, prefixName);
        QTemporaryDir tmp;
        const QString prefix = tmp.filePath(prefixName);
        // Each row installs from the build tree into a fresh prefix, and the install output is
        // printed on failure.
        const TRun install = run(QStringLiteral(VELMO_CMAKE), {"--install", VELMO_BUILD_DIR, "--prefix", prefix});
        QVERIFY2(install.Code == 0, qPrintable(install.Output));

        const QFileInfo program(prefix + "/bin/VelmoWiFiTools");
        QVERIFY(program.isFile() && program.isExecutable());
        const QString launcher = prefix + "/share/applications/VelmoWiFiTools.desktop";
        const QString icon = prefix + "/share/icons/hicolor/scalable/apps/velmowifitools.svg";
        QVERIFY(QFileInfo(launcher).isFile());

        const TRun validate = run(QStringLiteral(VELMO_DESKTOP_FILE_VALIDATE), {launcher});
        // The validator must exit with 0 and print nothing, so warnings fail the test too.
        QVERIFY2(validate.Code == 0 && validate.Output.trimmed().isEmpty(), qPrintable(validate.Output));
        // starts the installed program (quoted, so a prefix with blanks works) and shows its icon
        QCOMPARE(desktopValue(launcher, "Exec"), '"' + program.absoluteFilePath() + '"');
        // Icon names the theme icon by its base name, "velmowifitools", without ".svg".
        QCOMPARE(desktopValue(launcher, "Icon"), QFileInfo(icon).completeBaseName());
        QCOMPARE(desktopValue(launcher, "Type"), QStringLiteral("Application"));

        // the icon is a whole SVG picture
        QFile svg(icon);
        QVERIFY(svg.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&svg);
        // The root element must be svg; reading on to the end makes truncated or malformed XML
        // show up as an error.
        QVERIFY(xml.readNextStartElement());
        QCOMPARE(xml.name(), QStringLiteral("svg"));
        while (!xml.atEnd())
            xml.readNext();
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));

        // the settings store's autostart entry for the installed program is valid and starts it
        QWidget form;
        form.setObjectName("Form1");
        // The installed program's path is passed, so the autostart entry points at it.
        TDvFormSR sr(&form, nullptr, program.absoluteFilePath());
        sr.SetStartWithWindows(true);
        const QString autostart = sr.AutostartFileName();
        QVERIFY(QFileInfo(autostart).isFile());
        const TRun validateAutostart = run(QStringLiteral(VELMO_DESKTOP_FILE_VALIDATE), {autostart});
        QVERIFY2(validateAutostart.Code == 0 && validateAutostart.Output.trimmed().isEmpty(), qPrintable(validateAutostart.Output));
        const QString exec = desktopValue(autostart, "Exec");
        // Here either the bare or the quoted path is accepted.
        QVERIFY2(exec == program.absoluteFilePath() || exec == '"' + program.absoluteFilePath() + '"', qPrintable(exec));
        sr.SetStartWithWindows(false);
        // Turning the option off must delete the entry.
        QVERIFY(!QFileInfo::exists(autostart));
    }

    // The command line's program, its manual page and its completion, installed; the completion
    // offers every command and, for each, the options its help lists.
    void commandLine()
    {
        QTemporaryDir tmp;
        const QString prefix = tmp.filePath("prefix");
        const TRun install = run(QStringLiteral(VELMO_CMAKE), {"--install", VELMO_BUILD_DIR, "--prefix", prefix});
        QVERIFY2(install.Code == 0, qPrintable(install.Output));
        const QString velmo = prefix + "/bin/velmo";
        QVERIFY(QFileInfo(velmo).isExecutable());
        QVERIFY(run(velmo, {"--version"}).Output.startsWith("velmo "));

        const QString page = prefix + "/share/man/man1/velmo.1";
        QVERIFY(QFileInfo(page).isFile());
        // -l renders the given file instead of searching the manual path, and --warnings makes
        // groff put its complaints into the output.
        TRun man = run(QStringLiteral("man"), {"--warnings", "-l", "-Tutf8", page});
        QVERIFY2(man.Code == 0, qPrintable(man.Output));
        man.Output.remove(QRegularExpression(QStringLiteral(".\\x08"))); // the emphasis by overstriking
        QVERIFY(man.Output.contains("EXIT STATUS"));
        QVERIFY2(!man.Output.contains("troff:"), qPrintable(man.Output)); // groff's own complaints

        const QString completion = prefix + "/share/bash-completion/completions/velmo";
        QVERIFY(QFileInfo(completion).isFile());
        auto complete = [&](const QStringList& words) {
            QStringList quoted;
            for (const QString& w : words)
                quoted << "'" + w + "'";
            // The script sources the completion, sets COMP_WORDS to the quoted words and
            // COMP_CWORD to the last word's index (1 for {"velmo", ""}), calls _velmo and prints
            // one COMPREPLY entry per line.
            const QString script = QStringLiteral("source '%1'; COMP_WORDS=(%2); COMP_CWORD=%3; _velmo; printf '%s\\n' \"${COMPREPLY[@]}\"")
                                       .arg(completion, quoted.join(' '))
                                       .arg(words.size() - 1);
            QStringList got = run(QStringLiteral("bash"), {"--norc", "-c", script}).Output.split('\n', Qt::SkipEmptyParts);
            // The results are sorted so the order of the offered words does not matter.
            got.sort();
            return got;
        };
        QStringList commands;
        const QStringList help = run(velmo, {"--help"}).Output.split('\n');
        // Commands are the lines after "Commands:" that are indented by two spaces; without that
        // heading indexOf gives -1, i starts at 0, the loop does not run, and the size check below
        // fails.
        for (qsizetype i = help.indexOf("Commands:") + 1; i > 0 && i < help.size() && help[i].startsWith("  "); ++i)
            commands << help[i].trimmed().section(' ', 0, 0);
        QVERIFY(commands.size() > 10);
        for (const QString& c : commands) {
            // Completing an empty word after velmo must offer every command.
            QVERIFY2(complete({"velmo", ""}).contains(c), qPrintable(c));
            QStringList options;
            // A command's options are the first word of each trimmed help line that starts with
            // "--", plus "--help" taken from a "-h, --help" line.
            for (const QString& line : run(velmo, {c, "--help"}).Output.split('\n')) {
                const QString t = line.trimmed();
                if (t.startsWith("--"))
                    options << t.section(' ', 0, 0);
                else if (t.startsWith("-h, --help"))
                    options << "--help";
            }
            options.sort();
            // Completing "--" must give exactly that list, nothing missing and nothing extra.
            QCOMPARE(complete({"velmo", c, "--"}), options);
        }
    }

    void unsafePrefixIsRefused()
    {
        QTemporaryDir tmp;
        // A '$' in the prefix must make the install fail with the refusal message.
        const TRun install = run(QStringLiteral(VELMO_CMAKE), {"--install", VELMO_BUILD_DIR, "--prefix", tmp.filePath("a$b")});
        QVERIFY(install.Code != 0);
        QVERIFY2(install.Output.contains("The install prefix must not contain"), qPrintable(install.Output));
        // The refusal must come before anything is installed, so no launcher is left behind.
        QVERIFY(!QFileInfo::exists(tmp.filePath("a$b/share/applications/VelmoWiFiTools.desktop")));
    }
};

QTEST_MAIN(TstInstall)
#include "tst_install.moc"
