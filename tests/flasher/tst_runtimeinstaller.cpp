// The flasher runtime installer against the local HTTP server: the archive route, the launcher
// scripts' patching, failed installs that must keep the runtime already there, hostile archive
// entries, and the pip-built runtime from a local folder of wheels (never the network).
#include "ConsoleColors.h"
#include "LocalHttpServer.h"
#include "RuntimeArchive.h"
#include "RuntimeInstaller.h"
#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Line {
    QString text;
    QRgb color;
};

// Runs a program to its end with stdout and stderr merged, and returns everything it printed. When
// exitCode is given, it receives the exit code, or -1 when the program did not end normally, so a
// crash can't pass for a real code.
QByteArray runProgram(const QString& program, const QStringList& args, int* exitCode = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // Allows up to two minutes, long enough for the pip wheel build below; the output read so far
    // is returned either way.
    p.waitForFinished(120000);
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAll();
}

// The system python3 that can make virtual environments with pip, and build wheels.
bool systemPythonCanBuild()
{
    int code = -1;
    // All four modules are imported in one run, so the check passes only when every import
    // succeeds and Python exits with 0.
    runProgram(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import venv, ensurepip, setuptools, pip")}, &code);
    return code == 0;
}

} // namespace

// Each test function gets a fresh HTTP server, temporary work folder and installer from init. The
// installer's console lines and error boxes are recorded in FLines and FBoxes, which the tests
// then compare.
class TstRuntimeInstaller : public QObject
{
    Q_OBJECT

    TLocalHttpServer* FServer = nullptr;
    // Deleted in cleanup, which removes the temporary folder and everything a test installed in
    // it.
    QTemporaryDir* FWork = nullptr;
    TRuntimeInstaller* FInst = nullptr;
    // Every ConsoleText line of the current test, in the order the installer emitted them.
    QList<Line> FLines;
    // Texts of the ErrorBox signals; failing installs check how many appeared.
    QStringList FBoxes;

    QString FSub; // a folder below the test's folder to work in; empty: the test's folder itself

    // Always ends in a slash, the form in which WorkDir is handed to the installer. For example,
    // path /tmp/x with FSub "My Docs" gives "/tmp/x/My Docs/".
    QString workDir() const { return FWork->path() + QLatin1Char('/') + (FSub.isEmpty() ? QString() : FSub + QLatin1Char('/')); }
    // The folder the runtime must end up in, python311 inside the work folder.
    QString runtime() const { return workDir() + QStringLiteral("python311"); }

    // Inputs for an archive install: only the work folder and the server's URL for the archive
    // path are set. SystemPython and PackageIndex keep their defaults unless a test sets them.
    TRuntimeInstallInputs inputs() const
    {
        TRuntimeInstallInputs in;
        in.WorkDir = workDir();
        in.ArchiveUrl = FServer->url(TRuntimeInstaller::ArchivePath());
        return in;
    }

    // Returns false if Start refuses, if no Finished arrives within timeoutMs, or if Finished
    // reports failure. The spy is made before Start, so a Finished emitted early is still caught.
    bool install(const TRuntimeInstallInputs& in, bool fromLabel = false, int timeoutMs = 30000)
    {
        QSignalSpy done(FInst, &TRuntimeInstaller::Finished);
        if (!FInst->Start(in, fromLabel))
            return false;
        if (!done.wait(timeoutMs))
            return false;
        // The first argument of the first Finished emission is the success flag.
        return done.first().first().toBool();
    }

    // Only the wording of the recorded lines, for comparing with expected lists.
    QStringList texts() const
    {
        QStringList out;
        for (const Line& l : FLines)
            out << l.text;
        return out;
    }

    // Folders the installer leaves beside the runtime (a fresh one not swapped in, an old one).
    QStringList leftovers() const
    {
        // QDir::Hidden is needed because the fresh folder's name starts with a dot. AllEntries
        // matches these names whether they are folders or files.
        return QDir(workDir()).entryList({QStringLiteral(".python311-new-*"), QStringLiteral("python311.old-*")},
                                         QDir::AllEntries | QDir::Hidden);
    }

private slots:
    // Runs before every test function and data row, so no server, folder, installer or recorded
    // line carries over from one test to the next.
    void init()
    {
        FServer = new TLocalHttpServer(this);
        QVERIFY(FServer->isListening());
        FWork = new QTemporaryDir;
        QVERIFY(FWork->isValid());
        FInst = new TRuntimeInstaller(this);
        FLines.clear();
        FBoxes.clear();
        FSub.clear();
        // The third ConsoleText argument is ignored; only the text and colour are kept.
        connect(FInst, &TRuntimeInstaller::ConsoleText, this,
                [this](const QString& t, QRgb c, bool) { FLines.append({t, c}); });
        connect(FInst, &TRuntimeInstaller::ErrorBox, this, [this](const QString& t) { FBoxes << t; });
    }

    // Deletes the objects in the reverse order of their creation in init.
    void cleanup()
    {
        delete FInst;
        delete FWork;
        delete FServer;
    }

    // Each row gives a launcher script's bytes before and after PatchLauncherScript. An empty
    // after means the call must report no change and leave the file byte for byte as it was.
    void patchLauncherScript_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after"); // empty: left as it was
        const QByteArray coding = "# -*- coding: utf-8 -*-";
        // The header every patched row must start with: the interpreter line for the runtime
        // folder given to LauncherHeader below, then the coding line.
        const QByteArray wanted = "#!/home/a/Documents/VelmoWiFiTools/python311/bin/python3\n" + coding;
        QTest::newRow("interpreter line") << QByteArray("#!/opt/build/python311/bin/python3\nimport sys\nrun()\n")
                                          << wanted + "\nimport sys\nrun()\n";
        // CR LF line ends come out as plain LF throughout the patched file.
        QTest::newRow("crlf lines") << QByteArray("#!C:/b/python311/bin/python3\r\nimport sys\r\n") << wanted + "\nimport sys\n";
        // A coding line already in second place is not written twice.
        QTest::newRow("coding line already second")
            << QByteArray("#!/usr/bin/python3.11\n") + coding + "\nimport re\n" << wanted + "\nimport re\n";
        // The patched file gains a final line break.
        QTest::newRow("no last line break") << QByteArray("#!/x/python3\nmain()") << wanted + "\nmain()\n";
        // What pip writes when the folder it installs into holds a blank: that folder is gone
        // once the new runtime has been moved into its place.
        QTest::newRow("pip's shell header")
            << QByteArray("#!/bin/sh\n'''exec' \"/w/My Docs/.python311-new-ab/python311/bin/python3\" \"$0\" \"$@\"\n' '''\n") + coding
                   + "\nimport re\n"
            << wanted + "\nimport re\n";
        // A shell header whose exec line looks for python3 beside the script is also replaced by
        // the plain interpreter line.
        QTest::newRow("shell header from a move")
            << QByteArray("#!/bin/sh\n") + coding + "\n'''exec' \"$(dirname -- \"$(realpath -- \"$0\")\")/python3\" \"$0\" \"$@\"\n' '''\nrun()\n"
            << wanted + "\nrun()\n";
        // From here on the rows must stay untouched: a script already patched, a shell script that
        // only mentions python3, a shell script whose exec line lacks the full shell header, a
        // file with no "#!" line, and an empty file.
        QTest::newRow("patched already") << wanted + "\nimport sys\n" << QByteArray();
        QTest::newRow("another interpreter") << QByteArray("#!/bin/sh\necho python3\n") << QByteArray();
        QTest::newRow("shell script quoting exec") << QByteArray("#!/bin/sh\n'''exec' python3\necho\n") << QByteArray();
        QTest::newRow("no interpreter line") << QByteArray("# python3 tool\nimport sys\n") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void patchLauncherScript()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        const QString path = FWork->filePath(QStringLiteral("esptool.py"));
        QVERIFY(TestFiles::writeFile(path, before));
        // Run bits are set beforehand, so the check after patching shows that rewriting the file
        // keeps them.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                | QFile::ExeGroup));
        const QString header = TRuntimeInstaller::LauncherHeader(QStringLiteral("/home/a/Documents/VelmoWiFiTools/python311"));
        // The return value says whether the file was changed, so it must be true exactly for the
        // rows with an after.
        QCOMPARE(TRuntimeInstaller::PatchLauncherScript(path, header), !after.isEmpty());
        QCOMPARE(TestFiles::readFile(path), after.isEmpty() ? before : after);
        QVERIFY(QFileInfo(path).permissions() & QFile::ExeOwner); // still runnable
        // A second run changes nothing.
        QVERIFY(!TRuntimeInstaller::PatchLauncherScript(path, header));
        // The second run must leave the bytes as the first run left them.
        QCOMPARE(TestFiles::readFile(path), after.isEmpty() ? before : after);
        // A missing file is reported as not patched.
        QVERIFY(!TRuntimeInstaller::PatchLauncherScript(FWork->filePath(QStringLiteral("missing.py")), header));
    }

    void installsFromTheArchive()
    {
        // Serves the standard runtime archive with status 200, so the installer takes the archive
        // route.
        FServer->setRoute(TRuntimeInstaller::ArchivePath(), 200, RuntimeArchive::make(RuntimeArchive::runtimeEntries()),
                          "application/zip");
        QVERIFY(install(inputs()));

        const QString rt = runtime();
        const QString interpreter = QStringLiteral("#!") + rt + QStringLiteral("/bin/python3");
        // The kernel reads "#!" only up to a blank and only so far, so the plain interpreter
        // header can only work for a short runtime path without blanks, as here.
        QVERIFY(!rt.contains(QLatin1Char(' ')) && rt.size() < 100); // a path the kernel reads from "#!"
        // Only the first three lines are compared; the rest of esptool.py comes from the archive
        // as it was.
        QCOMPARE(TestFiles::readFile(rt + QStringLiteral("/bin/esptool.py")).split('\n').mid(0, 3),
                 (QList<QByteArray>{interpreter.toUtf8(), "# -*- coding: utf-8 -*-", "import os, sys"}));
        QCOMPARE(TestFiles::readFile(rt + QStringLiteral("/bin/espsecure.py")),
                 interpreter.toUtf8() + "\n# -*- coding: utf-8 -*-\nimport sys\nprint('espsecure')\n");
        // A script without a Python interpreter line keeps its content unchanged.
        QCOMPARE(TestFiles::readFile(rt + QStringLiteral("/bin/other-tool")), QByteArray("#!/bin/sh\necho other\n"));
        QVERIFY(!QFileInfo::exists(rt + QStringLiteral("/bin/esp_rfc2217_server.py"))); // missing: skipped
        // The downloaded zip is removed once unpacked.
        QVERIFY(!QFileInfo::exists(workDir() + QStringLiteral("python311.zip")));
        QVERIFY(leftovers().isEmpty());

        // The patched script runs with the runtime's interpreter, run bits kept.
        int code = -1;
        // Running the script proves its header names a working interpreter inside the runtime.
        const QByteArray out = runProgram(rt + QStringLiteral("/bin/esptool.py"), {QStringLiteral("version")}, &code);
        QCOMPARE(code, 0);
        QCOMPARE(out, QByteArray("esptool.py v4.7.0 from the runtime\n"));

        // The exact console lines of a successful install, in order and word for word.
        QCOMPARE(texts(), (QStringList{QStringLiteral("Downloading \"python311.zip\", wait... "),
                                       QStringLiteral("Unpacking \"python311.zip\", wait... "),
                                       QStringLiteral("python311.zip unpack succesfull"),
                                       QStringLiteral("change some python script files, wait... "),
                                       QStringLiteral("Python311 installed in: ") + rt,
                                       QStringLiteral("Python311 READY to work!")}));
        QCOMPARE(FLines.at(0).color, QRgb(ConsoleColor::Cyan));
        QCOMPARE(FLines.at(4).color, QRgb(ConsoleColor::Grey));
        QCOMPARE(FLines.at(5).color, QRgb(ConsoleColor::Green));
        QVERIFY(FBoxes.isEmpty());

        // Installing again gives the same scripts, patched once.
        const QByteArray first = TestFiles::readFile(rt + QStringLiteral("/bin/esptool.py"));
        FLines.clear();
        // Installing again with fromLabel true: the first line then names "python311" without
        // ".zip".
        QVERIFY(install(inputs(), true));
        QCOMPARE(texts().first(), QStringLiteral("Downloading \"python311\", wait... "));
        // Byte for byte the same as after the first install, so the header is not added a second
        // time.
        QCOMPARE(TestFiles::readFile(rt + QStringLiteral("/bin/esptool.py")), first);
        // Replacing the runtime leaves neither a new nor an old folder beside it.
        QVERIFY(leftovers().isEmpty());
    }

    // The kernel reads "#!" + path only up to a blank and only so far: the patched scripts must
    // start from any working folder, and keep starting when they are run through a link.
    void launcherScriptsRunFromAnyWorkingFolder_data()
    {
        QTest::addColumn<QString>("folder"); // below the test's folder
        QTest::addColumn<int>("length");     // of the whole working folder; 0: as it comes
        QTest::newRow("blanks") << QStringLiteral("My Docs/Velmo  WiFi Tools") << 0;
        // A working folder of exactly 300 characters, far longer than what the kernel reads from
        // "#!".
        QTest::newRow("300 characters") << QString() << 300;
        // Quotes, a dollar and backquotes in the folder name must not be taken as shell syntax by
        // the launcher header.
        QTest::newRow("quotes and a dollar") << QStringLiteral("it's \"$HOME\" `x`") << 0;
    }
    void launcherScriptsRunFromAnyWorkingFolder()
    {
        QFETCH(QString, folder);
        QFETCH(int, length);
        QString work = FWork->path() + QLatin1Char('/') + folder;
        // Adds components of 'd' until the path reaches length, each counting its leading slash.
        // For example, with 20 characters left it adds a slash and 19 'd', landing on length
        // exactly.
        while (work.size() < length) // components of up to 60 characters
            work += QLatin1Char('/') + QString(qMin<qsizetype>(60, length - work.size() - 1), QLatin1Char('d'));
        // Only the row with a length checks it; the other rows keep the folder name as it comes.
        if (length)
            QCOMPARE(work.size(), length);
        QVERIFY(QDir().mkpath(work));
        // esptool.py hands over to this, which shows the arguments it was given.
        QTemporaryDir elsewhere;
        // Lives outside the work folder and prints each argument in brackets on a line of its own,
        // so blanks, empty strings and dollars show exactly as received.
        const QString echo = elsewhere.filePath(QStringLiteral("echo-args"));
        QVERIFY(TestFiles::writeFile(echo, "#!/bin/sh\nprintf '[%s]\\n' \"$@\"\n"));
        // Only the owner may read and run it.
        QVERIFY(QFile::setPermissions(echo, QFile::ReadOwner | QFile::ExeOwner));
        // The runtime entries are built with the echo script's path, so the output of esptool.py
        // below is what that script prints.
        FServer->setRoute(TRuntimeInstaller::ArchivePath(), 200, RuntimeArchive::make(RuntimeArchive::runtimeEntries(echo)),
                          "application/zip");
        TRuntimeInstallInputs in = inputs();
        // WorkDir carries its trailing slash, as workDir() would give it.
        in.WorkDir = work + QLatin1Char('/');
        // On failure the console lines are printed, to show where the install stopped.
        QVERIFY2(install(in), qPrintable(texts().join(QLatin1Char('\n'))));

        const QString bin = work + QStringLiteral("/python311/bin/");
        int code = -1;
        QByteArray out = runProgram(bin + QStringLiteral("esptool.py"), {QStringLiteral("version")}, &code);
        QVERIFY2(code == 0, out.constData());
        // "[version]" shows that the single argument reached the echo script unchanged.
        QCOMPARE(out, QByteArray("[version]\n"));
        out = runProgram(bin + QStringLiteral("espsecure.py"), {}, &code);
        QVERIFY2(code == 0, out.constData());
        QCOMPARE(out, QByteArray("espsecure\n"));
        // Started through a link from elsewhere, with the arguments as given.
        const QString link = elsewhere.filePath(QStringLiteral("esptool.py"));
        // The link sits in another folder, outside the runtime, so the header must still find the
        // runtime's interpreter when the script is reached through it.
        QVERIFY(QFile::link(bin + QStringLiteral("esptool.py"), link));
        // Two blanks, a dollar and an empty string must each arrive as one argument, unchanged.
        out = runProgram(link, {QStringLiteral("a  b"), QStringLiteral("$c"), QString()}, &code);
        QVERIFY2(code == 0, out.constData());
        QCOMPARE(out, QByteArray("[a  b]\n[$c]\n[]\n"));
    }

    void hostileEntriesAreRefused()
    {
        QList<RuntimeArchive::Entry> entries = RuntimeArchive::runtimeEntries();
        // Entries that climb out of the work folder, climb out through the runtime folder, or name
        // an absolute path, plus a file with set-id bits and writing for all (06777).
        entries.prepend({"../evil.txt", "outside\n", 0644});
        entries.append({"python311/../../evil2.txt", "outside\n", 0755});
        entries.append({"/tmp/velmo-evil3.txt", "outside\n", 0644});
        entries.append({"python311/bin/setid-tool", "#!/bin/sh\n", 06777});
        FServer->setRoute(TRuntimeInstaller::ArchivePath(), 200, RuntimeArchive::make(entries), "application/zip");
        // The install still succeeds: the refused entries are skipped and reported, and the rest
        // is installed.
        QVERIFY(install(inputs()));

        QVERIFY(!QFileInfo::exists(workDir() + QStringLiteral("evil.txt")));
        // FWork->filePath("../evil.txt") is the folder just above the temporary folder.
        QVERIFY(!QFileInfo::exists(FWork->filePath(QStringLiteral("../evil.txt"))));
        QVERIFY(!QFileInfo::exists(FWork->filePath(QStringLiteral("../evil2.txt"))));
        QVERIFY(!QFileInfo::exists(workDir() + QStringLiteral("evil2.txt")));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/velmo-evil3.txt")));
        // One refused line for each of the three bad paths; the set-id file is not refused, only
        // its mode is cut down.
        QCOMPARE(texts().filter(QStringLiteral("Entry refused: ")).size(), 3);
        QVERIFY(QFileInfo(runtime() + QStringLiteral("/bin/python3")).isExecutable());
        // Run bits are kept, nothing more: no set-id bits, no writing for others.
        struct stat st{};
        // QFileInfo has no set-id bits in its permissions, so stat is used to see the raw mode.
        QCOMPARE(::stat(QFile::encodeName(runtime() + QStringLiteral("/bin/setid-tool")).constData(), &st), 0);
        // Masking with 07777 keeps the set-id, sticky and permission bits: 06777 must come out as
        // 0755.
        QCOMPARE(st.st_mode & 07777, mode_t(0755));
        QCOMPARE(::stat(QFile::encodeName(runtime() + QStringLiteral("/lib/README.txt")).constData(), &st), 0);
        // README.txt must carry no run bit at all.
        QCOMPARE(st.st_mode & 0111, mode_t(0));
    }

    // Archives that must fail, and whether an error box must appear for each.
    void failedInstallKeepsTheRuntime_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<bool>("box");
        const QByteArray good = RuntimeArchive::make(RuntimeArchive::runtimeEntries());
        // Cutting off the last 200 bytes takes away the end of the zip, where its directory of
        // entries is kept.
        QTest::newRow("cut off") << good.left(good.size() - 200) << true;
        QByteArray damaged = good;
        damaged[40] = char(damaged[40] ^ 0x5A); // inside the first entry's data
        // XOR with 0x5A changes a byte whatever its value, so both bytes are surely damaged.
        damaged[200] = char(damaged[200] ^ 0x5A);
        QTest::newRow("damaged entry") << damaged << true;
        // A valid zip without bin/python3 fails too, but without an error box.
        QTest::newRow("no interpreter") << RuntimeArchive::make({{"python311/bin/esptool.py", RuntimeArchive::script("x\n"), 0755}})
                                        << false;
        // An HTML page served with status 200 and a zip content type.
        QTest::newRow("not a zip") << QByteArray("<html>maintenance</html>") << true;
    }

    void failedInstallKeepsTheRuntime()
    {
        QFETCH(QByteArray, archive);
        QFETCH(bool, box);
        // The runtime installed earlier.
        QVERIFY(QDir().mkpath(runtime() + QStringLiteral("/bin")));
        QVERIFY(TestFiles::writeFile(runtime() + QStringLiteral("/bin/esptool.py"), "#!/earlier/python3\nworking\n"));
        FServer->setRoute(TRuntimeInstaller::ArchivePath(), 200, archive, "application/zip");

        // The install must fail and leave that file, and only that file, as it was, with no folder
        // or zip beside the runtime.
        QVERIFY(!install(inputs()));
        QCOMPARE(TestFiles::readFile(runtime() + QStringLiteral("/bin/esptool.py")), QByteArray("#!/earlier/python3\nworking\n"));
        QCOMPARE(QDir(runtime() + QStringLiteral("/bin")).entryList(QDir::Files), QStringList{QStringLiteral("esptool.py")});
        QVERIFY(leftovers().isEmpty());
        QVERIFY(!QFileInfo::exists(workDir() + QStringLiteral("python311.zip")));
        QCOMPARE(FBoxes.size(), box ? 1 : 0);
        QVERIFY(!texts().contains(QStringLiteral("Python311 READY to work!")));
        QVERIFY(!texts().filter(QStringLiteral("ERROR! Python311 not installed: ")).isEmpty());
        // The installer is free again for a later Start.
        QVERIFY(!FInst->IsBusy());
    }

    void notFoundWithoutPythonSaysWhatToDo()
    {
        TRuntimeInstallInputs in = inputs();
        // No route is set, so the archive is not found, and the fallback build has no Python to
        // use.
        in.SystemPython = FWork->filePath(QStringLiteral("no-such-python3"));
        QVERIFY(!install(in));
        // The last line says the archive is missing, in light red.
        QVERIFY(texts().last().startsWith(QStringLiteral("ERROR! \"python311.zip\" is not on the download server")));
        QCOMPARE(FLines.last().color, QRgb(ConsoleColor::LightRed));
        // Nothing is created: neither a runtime nor a leftover folder.
        QVERIFY(!QFileInfo::exists(runtime()));
        QVERIFY(leftovers().isEmpty());
    }

    // pip's output as console lines, whichever way the reads cut it.
    void toolOutputLines_data()
    {
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<QStringList>("lines");
        // Empty lines are dropped and leading blanks trimmed.
        QTest::newRow("LF only, one read") << QList<QByteArray>{"Collecting esptool\n  Using cached x.whl\n\nDone\n"}
                                           << QStringList{"Collecting esptool", "Using cached x.whl", "Done"};
        // A CR ends a line, so each progress redraw becomes its own line; a CR directly before an
        // LF gives one line, not an extra empty one.
        QTest::newRow("progress redrawn with CR") << QList<QByteArray>{"  1%\r 50%\r100%\r\nok\n"}
                                                  << QStringList{"1%", "50%", "100%", "ok"};
        // A CR at the end of one read and an LF at the start of the next must still count as one
        // line end.
        QTest::newRow("CR LF split between reads") << QList<QByteArray>{"a\r", "\nb\r", "\n"} << QStringList{"a", "b"};
        QTest::newRow("line split between reads") << QList<QByteArray>{"Succ", "essfully inst", "alled esptool\n"}
                                                  << QStringList{"Successfully installed esptool"};
        // A UTF-8 character split between reads: é is shown only once both of its bytes have
        // arrived.
        QTest::newRow("character split between reads") << QList<QByteArray>{"caf\xC3", "\xA9\n"} << QStringList{QStringLiteral("caf\u00e9")};
        // Terminal codes are removed, and a line left empty by that is dropped.
        QTest::newRow("terminal codes") << QList<QByteArray>{"\x1B[32mok\x1B[0m\n\x1B[?25l\x1B[2K\n"} << QStringList{"ok"};
        QTest::newRow("last line without an end") << QList<QByteArray>{"one\ntwo"} << QStringList{"one", "two"};
        const QByteArray runaway(TToolOutputLines::kMaxLine * 2 + 5, 'x');
        // A runaway line of 2 * kMaxLine + 5 characters, fed in two reads, comes out as two pieces
        // of kMaxLine and a last piece of five.
        QTest::newRow("a line without end is shown in pieces")
            << QList<QByteArray>{runaway.left(100), runaway.mid(100)}
            << QStringList{QString(TToolOutputLines::kMaxLine, u'x'), QString(TToolOutputLines::kMaxLine, u'x'), "xxxxx"};
    }
    void toolOutputLines()
    {
        QFETCH(QList<QByteArray>, reads);
        QFETCH(QStringList, lines);
        TToolOutputLines out;
        QStringList got;
        for (const QByteArray& r : reads)
            got << out.Feed(r);
        // Finish hands over whatever is still held, such as a last line without a line end.
        got << out.Finish();
        QCOMPARE(got, lines);
        // Nothing is left over for the next step.
        QCOMPARE(out.Finish(), QStringList());
    }

    // An empty index gives no arguments. A local folder, as a path or as a file URL, gives
    // --no-index --find-links with the plain path. Anything else gives --index-url with the value
    // stripped of its surrounding blanks.
    void pipIndexArguments()
    {
        QCOMPARE(TRuntimeInstaller::PipIndexArguments(QString()), QStringList());
        QCOMPARE(TRuntimeInstaller::PipIndexArguments(FWork->path()),
                 (QStringList{QStringLiteral("--no-index"), QStringLiteral("--find-links"), FWork->path()}));
        QCOMPARE(TRuntimeInstaller::PipIndexArguments(QUrl::fromLocalFile(FWork->path()).toString()),
                 (QStringList{QStringLiteral("--no-index"), QStringLiteral("--find-links"), FWork->path()}));
        QCOMPARE(TRuntimeInstaller::PipIndexArguments(QStringLiteral(" https://pypi.example/simple ")),
                 (QStringList{QStringLiteral("--index-url"), QStringLiteral("https://pypi.example/simple")}));
    }

    // No archive on the server: a virtual environment with esptool from a local wheel. In a folder
    // with a blank pip writes a shell header naming the folder the runtime was built in, which is
    // gone once the runtime has been moved into its place.
    void buildsAVirtualEnvironmentWhenTheServerHasNoArchive_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain folder") << QString();
        QTest::newRow("folder with a blank") << QStringLiteral("My Docs");
    }
    void buildsAVirtualEnvironmentWhenTheServerHasNoArchive()
    {
        QFETCH(QString, folder);
        // Set before workDir is first used, so every path below lies in the subfolder.
        FSub = folder;
        QVERIFY(QDir().mkpath(workDir()));
        // Skipped rather than failed when the system Python cannot build.
        if (!systemPythonCanBuild())
            QSKIP("/usr/bin/python3 lacks venv, ensurepip, setuptools or pip (packages python3-venv, python3-pip)");
        QTemporaryDir src;
        // A minimal esptool project whose console script is named esptool.py, built into a wheel
        // below.
        QVERIFY(TestFiles::writeFile(src.filePath(QStringLiteral("pyproject.toml")),
                                     "[build-system]\nrequires = [\"setuptools\"]\nbuild-backend = \"setuptools.build_meta\"\n"
                                     "[project]\nname = \"esptool\"\nversion = \"4.7.0\"\n"
                                     "[project.scripts]\n\"esptool.py\" = \"esptool_standin:main\"\n"
                                     "[tool.setuptools]\npackages = [\"esptool_standin\"]\n"));
        QVERIFY(QDir(src.path()).mkpath(QStringLiteral("esptool_standin")));
        QVERIFY(TestFiles::writeFile(src.filePath(QStringLiteral("esptool_standin/__init__.py")),
                                     "import sys\ndef main():\n    print('esptool.py v4.7.0 stand-in from a wheel', sys.argv[1:])\n"));
        QTemporaryDir wheels;
        int code = -1;
        // --no-index and --no-build-isolation make pip build with the setuptools already
        // installed, without any package index; --no-deps skips dependencies.
        const QByteArray built = runProgram(QStringLiteral("/usr/bin/python3"),
                                            {QStringLiteral("-m"), QStringLiteral("pip"), QStringLiteral("wheel"),
                                             QStringLiteral("--no-build-isolation"), QStringLiteral("--no-index"), QStringLiteral("--no-deps"),
                                             QStringLiteral("--disable-pip-version-check"), QStringLiteral("-w"), wheels.path(), src.path()},
                                            &code);
        QVERIFY2(code == 0, built.constData());

        // An earlier runtime that must give way only to a complete one.
        QVERIFY(QDir().mkpath(runtime() + QStringLiteral("/bin")));
        // A file the new runtime doesn't have, to show the old runtime was replaced as a whole.
        QVERIFY(TestFiles::writeFile(runtime() + QStringLiteral("/bin/old"), "old\n"));

        TRuntimeInstallInputs in = inputs(); // no route: 404
        in.SystemPython = QStringLiteral("/usr/bin/python3");
        // The wheel folder as package index, which PipIndexArguments turns into --no-index
        // --find-links.
        in.PackageIndex = wheels.path();
        // Four minutes are allowed, because creating the virtual environment and running pip take
        // far longer than a download.
        QVERIFY2(install(in, false, 240000), qPrintable(texts().join(QLatin1Char('\n'))));

        // Exactly one request: the archive lookup that got the 404.
        QCOMPARE(FServer->requestCount(), 1);
        QVERIFY(!QFileInfo::exists(runtime() + QStringLiteral("/bin/old")));
        // pyvenv.cfg marks the runtime as a virtual environment.
        QVERIFY(QFileInfo::exists(runtime() + QStringLiteral("/pyvenv.cfg")));
        QVERIFY(leftovers().isEmpty());
        const QByteArray script = TestFiles::readFile(runtime() + QStringLiteral("/bin/esptool.py"));
        // In a plain folder the header is the plain interpreter line. In a folder with a blank the
        // shell header stays, but it must not name the temporary .python311-new- folder.
        if (folder.isEmpty())
            QVERIFY(script.startsWith(("#!" + runtime() + "/bin/python3\n# -*- coding: utf-8 -*-\n").toUtf8()));
        else
            QVERIFY2(script.startsWith("#!/bin/sh\n# -*- coding: utf-8 -*-\n'''exec' ") && !script.contains(".python311-new-"),
                     script.constData());
        const QByteArray out = runProgram(runtime() + QStringLiteral("/bin/esptool.py"), {QStringLiteral("flash_id")}, &code);
        QCOMPARE(code, 0);
        QCOMPARE(out, QByteArray("esptool.py v4.7.0 stand-in from a wheel ['flash_id']\n"));

        const QStringList t = texts();
        // The second line, right after the download attempt, announces the build with the system
        // Python.
        QVERIFY(t.at(1).startsWith(QStringLiteral("No \"python311.zip\" on the download server: building python311 with /usr/bin/python3")));
        QVERIFY(t.contains(QStringLiteral("Installing esptool with pip, wait... ")));
        // pip's own output reaches the console.
        QVERIFY2(!t.filter(QStringLiteral("Successfully installed esptool-4.7.0")).isEmpty(), qPrintable(t.join(QLatin1Char('\n'))));
        QCOMPARE(t.last(), QStringLiteral("Python311 READY to work!"));
    }
};

// A test main without a GUI application; the moc include below is needed because the Q_OBJECT
// class is declared in this file.
QTEST_GUILESS_MAIN(TstRuntimeInstaller)
#include "tst_runtimeinstaller.moc"
