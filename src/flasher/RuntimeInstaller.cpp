/*
 * Installs the private python311 runtime by one of two routes and puts it in place only when it is
 * complete. Start enters the Downloading state and starts the download. Its Done starts the timer,
 * whose step makes a fresh temporary folder beside the runtime and unpacks the archive into it
 * through StartUnzipThread; that call's completion runs unpackDone. A NotFound instead checks a
 * system python3 for venv and ensurepip, then runs venv creation and a pip install of esptool as
 * QProcess steps chained by runStep. Every route ends in finishInstall, which patches the launcher
 * scripts, renames the new folder into place, removes the fresh folder and returns to Idle before
 * emitting Finished. FState, FFresh and FProcess carry the install between these callbacks.
 */
#include "RuntimeInstaller.h"

#include "ConsoleColors.h"
#include "Downloader.h"
#include "UnZipThreadU.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>

namespace {

// PatchLauncherScript neither reads nor changes a file larger than this.
constexpr qint64 kMaxScriptBytes = 1 << 20; // a launcher script is a few hundred bytes
// The longest "#!" line (its line end included) that every Linux kernel reads whole.
constexpr qsizetype kMaxShebangBytes = 127;

} // namespace

// Strips terminal CSI sequences (ESC, "[", digits, ";" or "?", then one letter) and trims the
// rest. The piece "\x1B[1;32m  Done \x1B[0m" becomes the line "Done", and a piece of only blanks
// or codes adds nothing.
void TToolOutputLines::add(const QByteArray& raw, QStringList& out)
{
    // Static, so the pattern is compiled once for all calls.
    static const QRegularExpression escapes(QStringLiteral("\x1B\\[[0-9;?]*[A-Za-z]"));
    const QString one = QString::fromUtf8(raw).remove(escapes).trimmed();
    if (!one.isEmpty())
        out << one;
}

// Complete lines are taken first; an unended tail longer than kMaxLine is then cut into
// kMaxLine-byte lines. For example, 153600 bytes with no line end yield two lines of 65536 bytes,
// and the last 22528 bytes wait for the next Feed or Finish.
QStringList TToolOutputLines::Feed(const QByteArray& bytes)
{
    QStringList out;
    FSplit.Append(bytes);
    QByteArray piece;
    while (FSplit.NextPiece(&piece))
        add(piece, out);
    while (FSplit.TailSize() > kMaxLine)
        add(FSplit.TakeTail(kMaxLine), out);
    return out;
}

// After Feed the tail is at most kMaxLine bytes and the splitter has scanned all of it, so
// TakeTail with the full tail size returns the whole rest as the last line.
QStringList TToolOutputLines::Finish()
{
    QStringList out;
    add(FSplit.TakeTail(FSplit.TailSize()), out);
    // Leaves the splitter ready for the next step's output.
    Clear();
    return out;
}

TRuntimeInstaller::TRuntimeInstaller(QObject* parent)
    : QObject(parent)
{
    FWebCopy1 = new TDownloader(this);
    FWebCopy1->setObjectName(QStringLiteral("WebCopy1"));
    FWebCopy1->SetTimeoutMs(0);
    FUnzipTimer = new QTimer(this);
    FUnzipTimer->setObjectName(QStringLiteral("unzipPythonTimer"));
    FUnzipTimer->setInterval(100);
    connect(FUnzipTimer, &QTimer::timeout, this, &TRuntimeInstaller::unzipPythonTimerTimer);
    connect(FWebCopy1, &TDownloader::Done, this, [this] { downloadDone(); });
    connect(FWebCopy1, &TDownloader::NotFound, this, [this] { downloadNotFound(); });
    // The download's failure paths print their own message and end the install with an empty
    // reason. finishInstall therefore adds no second "not installed" line and only reports whether
    // an older runtime is kept.
    connect(FWebCopy1, &TDownloader::Error, this, [this](int code, const QString& text) {
        line(QStringLiteral("ERROR! Download of \"python311.zip\" failed (%1): %2").arg(code).arg(text), ConsoleColor::LightRed);
        finishInstall(false, QString());
    });
    connect(FWebCopy1, &TDownloader::ConnectionError, this, [this](const QString& text) {
        line(QStringLiteral("ERROR! Cannot reach the download server: ") + text, ConsoleColor::LightRed);
        finishInstall(false, QString());
    });
    connect(FWebCopy1, &TDownloader::Cancelled, this, [this] { finishInstall(false, QString()); });
}

// Disconnecting first keeps the killed process's signals from running a step's callback on this
// object while it is destroyed. The wait is bounded at 3 s, and any half-built fresh folder is
// removed.
TRuntimeInstaller::~TRuntimeInstaller()
{
    if (FProcess) {
        FProcess->disconnect(this);
        FProcess->kill();
        FProcess->waitForFinished(3000);
    }
    removeFresh();
}

void TRuntimeInstaller::line(const QString& text, QRgb color)
{
    emit ConsoleText(text, color, true);
}

QString TRuntimeInstaller::runtimeDir() const
{
    // Start makes WorkDir end with "/", so "/w/" gives "/w/python311".
    return FIn.WorkDir + RuntimeFolderName();
}

QString TRuntimeInstaller::freshRuntimeDir() const
{
    // FFresh is a QTemporaryDir path with no trailing slash, so one is added. The runtime is built
    // in FFresh/python311, and it is that subfolder that SwapInRuntime renames.
    return FFresh + QLatin1Char('/') + RuntimeFolderName();
}

QStringList TRuntimeInstaller::LauncherScripts()
{
    return {QStringLiteral("bin/esp_rfc2217_server.py"), QStringLiteral("bin/espefuse.py"),
            QStringLiteral("bin/espsecure.py"), QStringLiteral("bin/esptool.py")};
}

QString TRuntimeInstaller::LauncherHeader(const QString& runtimeDir)
{
    const QString interpreter = QDir::cleanPath(runtimeDir) + QStringLiteral("/bin/python3");
    const QByteArray line = "#!" + interpreter.toUtf8();
    // The +1 counts the line end. A runtime in "/opt/tools/python311" gives
    // "#!/opt/tools/python311/bin/python3", 34 bytes, so the direct line is used. A path with a
    // space or a control byte, or a line over 126 bytes, takes the sh form; bytes of 0x80 and
    // above are not rejected here.
    const bool kernelReadsIt = line.size() + 1 <= kMaxShebangBytes
                               && std::none_of(line.begin(), line.end(), [](char c) { return uchar(c) <= ' '; });
    if (kernelReadsIt)
        return QString::fromUtf8(line) + QLatin1Char('\n') + CodingLine();
    // sh runs the third line ('''exec' is the word exec); Python reads it as a string that ends on
    // the fourth. The interpreter is the python3 found beside the script when it runs.
    return QStringLiteral("#!/bin/sh\n") + CodingLine()
           + QStringLiteral("\n'''exec' \"$(dirname -- \"$(realpath -- \"$0\")\")/python3\" \"$0\" \"$@\"\n' '''");
}

bool TRuntimeInstaller::Start(const TRuntimeInstallInputs& inputs, bool fromLabel)
{
    if (IsBusy())
        return false;
    FIn = inputs;
    // runtimeDir, the download target and the archive path all append names straight to WorkDir,
    // so a missing "/" is added here.
    if (!FIn.WorkDir.endsWith(QLatin1Char('/')))
        FIn.WorkDir += QLatin1Char('/');
    line(fromLabel ? QStringLiteral("Downloading \"python311\", wait... ") : QStringLiteral("Downloading \"python311.zip\", wait... "),
         ConsoleColor::Cyan);
    // The state is set before the download starts, so the timer step and downloadNotFound, which
    // both check it, go on.
    FState = TState::Downloading;
    FWebCopy1->SetUrl(FIn.ArchiveUrl);
    FWebCopy1->SetTargetFolder(FIn.WorkDir);
    FWebCopy1->SetTargetFileName(ArchiveName());
    FWebCopy1->Start(); // a refused target reports Error, which ends the install
    return true;
}

void TRuntimeInstaller::downloadDone()
{
    // The unpack starts from the timer, outside the download's own completion.
    FUnzipTimer->start();
}

// The timer is stopped first, so its step runs once per download. A step that finds the state no
// longer Downloading does nothing.
void TRuntimeInstaller::unzipPythonTimerTimer()
{
    FUnzipTimer->stop();
    if (FState != TState::Downloading)
        return;
    line(QStringLiteral("Unpacking \"python311.zip\", wait... "), ConsoleColor::Cyan);
    const QString error = makeFresh();
    if (!error.isEmpty()) {
        line(QStringLiteral("ERROR! Cannot make a folder in \"%1\": %2").arg(FIn.WorkDir, error), ConsoleColor::LightRed);
        // The downloaded archive is deleted on this failure too, as unpackDone deletes it after
        // every unpack.
        QFile::remove(FIn.WorkDir + ArchiveName());
        finishInstall(false, QString());
        return;
    }
    FState = TState::Unpacking;
    StartUnzipThread(
        FIn.WorkDir + ArchiveName(), FFresh, this,
        [this](int current, int total) { emit GaugeProgress(current, total); },
        [this](const TUnzipResult& r) { unpackDone(r); });
}

// Refused entries are only listed; they fail the install only if python3 is then missing. The
// archive must hold python311/bin/python3 at its root, since the check looks in FFresh/python311.
void TRuntimeInstaller::unpackDone(const TUnzipResult& result)
{
    for (const QString& refused : result.Refused)
        line(QStringLiteral("Entry refused: ") + refused, ConsoleColor::LightRed);
    QString why;
    if (!result.Error.isEmpty()) {
        emit ErrorBox(UnzipErrorMessage(result.Error));
        why = QStringLiteral("the archive could not be unpacked");
    } else if (!QFileInfo(freshRuntimeDir() + QStringLiteral("/bin/python3")).isFile()) {
        why = QStringLiteral("the archive holds no \"python311/bin/python3\"");
    }
    if (why.isEmpty())
        line(QStringLiteral("python311.zip unpack succesfull"), ConsoleColor::Cyan);
    // The archive is deleted whether or not the unpack worked, and the gauge is handed back before
    // the install ends.
    QFile::remove(FIn.WorkDir + ArchiveName());
    emit GaugeProgress(0, 0);
    finishInstall(why.isEmpty(), why);
}

// Launcher scripts are patched to name the runtime's final folder, not the fresh one they sit in,
// because the swap only renames the folder. A script that is not patched does not fail the
// install, while a failed swap turns success into failure.
void TRuntimeInstaller::finishInstall(bool ok, const QString& why)
{
    if (ok) {
        line(QStringLiteral("change some python script files, wait... "), ConsoleColor::Cyan);
        const QString header = LauncherHeader(runtimeDir());
        for (const QString& script : LauncherScripts())
            PatchLauncherScript(freshRuntimeDir() + QLatin1Char('/') + script, header);
        const QString swapError = SwapInRuntime(freshRuntimeDir(), runtimeDir());
        if (!swapError.isEmpty()) {
            ok = false;
            line(QStringLiteral("ERROR! ") + swapError, ConsoleColor::LightRed);
        }
    } else if (!why.isEmpty()) {
        line(QStringLiteral("ERROR! Python311 not installed: ") + why, ConsoleColor::LightRed);
    }
    // After a successful swap the fresh folder is empty, since its python311 subfolder was renamed
    // away, so only the folder goes. After a failure this removes the whole half-built runtime.
    removeFresh();
    if (ok) {
        line(QStringLiteral("Python311 installed in: ") + runtimeDir(), ConsoleColor::Grey);
        line(QStringLiteral("Python311 READY to work!"), ConsoleColor::Green);
    } else if (QFileInfo(runtimeDir() + QStringLiteral("/bin/python3")).isFile()) {
        line(QStringLiteral("The Python311 already in \"%1\" is kept.").arg(runtimeDir()), ConsoleColor::Silver);
    }
    // The state is Idle before Finished is emitted, so a handler of Finished can call Start again.
    FState = TState::Idle;
    emit Finished(ok);
}

// A fresh folder beside the runtime (same file system, so the swap is a rename). Returns what
// went wrong, empty on success.
QString TRuntimeInstaller::makeFresh()
{
    // XXXXXX is replaced by random characters, so each install gets a folder of its own under
    // WorkDir.
    QTemporaryDir fresh(FIn.WorkDir + QStringLiteral(".python311-new-XXXXXX"));
    if (!fresh.isValid())
        return fresh.errorString();
    // Auto-removal is switched off because the QTemporaryDir object is destroyed when this method
    // returns; removeFresh deletes the folder instead.
    fresh.setAutoRemove(false);
    FFresh = fresh.path();
    return QString();
}

// FFresh is cleared, so a second call, such as the destructor's after finishInstall, does nothing.
void TRuntimeInstaller::removeFresh()
{
    if (!FFresh.isEmpty())
        QDir(FFresh).removeRecursively();
    FFresh.clear();
}

bool TRuntimeInstaller::PatchLauncherScript(const QString& path, const QString& header)
{
    QFile in(path);
    if (!QFileInfo(path).isFile() || QFileInfo(path).size() > kMaxScriptBytes || !in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = in.readAll();
    in.close();
    // Lines are split on LF only. The empty element after a final LF is dropped, and a trailing CR
    // is chopped from each line, so a CRLF script compares like an LF one. The file is written
    // back with LF endings.
    QList<QByteArray> lines = text.split('\n');
    if (text.endsWith('\n'))
        lines.removeLast();
    for (QByteArray& l : lines) {
        if (l.endsWith('\r'))
            l.chop(1);
    }
    if (lines.isEmpty())
        return false;
    const QByteArray coding = CodingLine().toUtf8();
    // How many lines the script's own header takes.
    qsizetype own = 0;
    // Any first line with both counts as a one-line header, such as "#!/usr/bin/python3" or one
    // naming an earlier runtime's bin/python3.
    if (lines.first().contains("#!") && lines.first().contains("python3")) {
        own = 1;
    } else if (lines.first() == "#!/bin/sh") {
        qsizetype i = 1;
        if (i < lines.size() && lines.at(i) == coding)
            ++i;
        // The sh form is "#!/bin/sh", an optional coding line, then the exec line and its closing
        // line: own becomes 3 without the coding line and 4 with it. LauncherHeader writes this
        // same form, so a script patched either way can be patched again.
        if (i + 1 < lines.size() && lines.at(i).startsWith("'''exec' ") && lines.at(i + 1).startsWith("' '''"))
            own = i + 2;
    }
    if (own == 0)
        return false;
    // A coding line right after the header is replaced too, because the wanted header brings its
    // own.
    if (own < lines.size() && lines.at(own) == coding)
        ++own;
    const QList<QByteArray> wanted = header.toUtf8().split('\n');
    if (lines.mid(0, own) == wanted)
        return false;
    lines = wanted + lines.mid(own);
    // The mode is read before QSaveFile replaces the file with a new one and is set again after
    // the commit, so the script keeps its executable bits.
    const QFile::Permissions mode = QFileInfo(path).permissions();
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(lines.join('\n') + '\n');
    if (!out.commit())
        return false;
    QFile::setPermissions(path, mode);
    return true;
}

// The old folder is first renamed aside to target + ".old-" + the current milliseconds since the
// epoch. QFileInfo::exists is false for a dangling symlink, hence the isSymLink check: such a link
// is moved aside as well.
QString TRuntimeInstaller::SwapInRuntime(const QString& fresh, const QString& runtimeDir)
{
    const QString target = QDir::cleanPath(runtimeDir);
    QString old;
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
        old = target + QStringLiteral(".old-") + QString::number(QDateTime::currentMSecsSinceEpoch());
        if (!QDir().rename(target, old))
            return QStringLiteral("cannot move the old \"%1\" aside").arg(target);
    }
    // When the new folder cannot be renamed in, the old one is renamed back before the error is
    // returned.
    if (!QDir().rename(fresh, target)) {
        if (!old.isEmpty())
            QDir().rename(old, target);
        return QStringLiteral("cannot put the new runtime in \"%1\"").arg(target);
    }
    // Only now, with the new runtime in place, is the old one deleted.
    if (!old.isEmpty())
        QDir(old).removeRecursively();
    return {};
}

QStringList TRuntimeInstaller::PipIndexArguments(const QString& packageIndex)
{
    const QString index = packageIndex.trimmed();
    if (index.isEmpty())
        return {};
    const QUrl url(index);
    const QString folder = url.isLocalFile() ? url.toLocalFile() : index;
    if (url.isLocalFile() || QFileInfo(folder).isDir())
        return {QStringLiteral("--no-index"), QStringLiteral("--find-links"), folder};
    return {QStringLiteral("--index-url"), index};
}

// ---- the virtual-environment route -------------------------------------------------------------

void TRuntimeInstaller::downloadNotFound()
{
    // A 404 counts only while the download is the running step. The check runs the found python3
    // with "import venv, ensurepip", and only a normal exit with code 0 counts as usable.
    // venvCheckDone and the venv step read the found path from FIn.SystemPython.
    if (FState != TState::Downloading)
        return;
    const QString python = findSystemPython();
    if (python.isEmpty()) {
        venvCheckDone(false);
        return;
    }
    FState = TState::BuildingVenv;
    // Debian splits venv's pip bootstrap into its own package: both modules must be there.
    FIn.SystemPython = python;
    auto* check = new QProcess(this);
    check->setProgram(python);
    check->setArguments({QStringLiteral("-c"), QStringLiteral("import venv, ensurepip")});
    connect(check, &QProcess::finished, this, [this, check](int code, QProcess::ExitStatus status) {
        check->deleteLater();
        venvCheckDone(status == QProcess::NormalExit && code == 0);
    });
    // Only FailedToStart is handled here: QProcess emits no finished for a process that never
    // started, while a crash is reported through finished. So the check object is freed and
    // venvCheckDone is called once.
    connect(check, &QProcess::errorOccurred, this, [this, check](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart)
            return;
        check->deleteLater();
        venvCheckDone(false);
    });
    check->start();
}

// A configured SystemPython is used only if it is executable; otherwise PATH is searched.
QString TRuntimeInstaller::findSystemPython() const
{
    if (!FIn.SystemPython.isEmpty())
        return QFileInfo(FIn.SystemPython).isExecutable() ? FIn.SystemPython : QString();
    // Not the private runtime that PATH names first: that is what is being replaced.
    const QString own = QDir::cleanPath(runtimeDir());
    QStringList dirs;
    for (const QString& d : qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // PATH is split on ":", and entries under the runtime folder are skipped. With runtime
        // "/w/python311" and PATH "/w/python311/bin:/usr/bin", only /usr/bin is searched.
        if (!QDir::cleanPath(d).startsWith(own))
            dirs << d;
    }
    return QStandardPaths::findExecutable(QStringLiteral("python3"), dirs);
}

void TRuntimeInstaller::venvCheckDone(bool usable)
{
    if (!usable) {
        line(QStringLiteral("ERROR! \"python311.zip\" is not on the download server, and this system has no python3 with venv: "
                            "install the package python3-venv, or esptool with pip."),
             ConsoleColor::LightRed);
        // The reason is left empty because the message above already says why.
        finishInstall(false, QString());
        return;
    }
    FState = TState::BuildingVenv;
    if (!makeFresh().isEmpty()) {
        finishInstall(false, QStringLiteral("cannot make a folder in \"%1\"").arg(FIn.WorkDir));
        return;
    }
    line(QStringLiteral("No \"python311.zip\" on the download server: building python311 with %1 and pip, wait... ")
             .arg(FIn.SystemPython),
         ConsoleColor::Cyan);
    // The virtual environment is made in FFresh/python311, the folder the archive route fills, so
    // finishInstall treats both routes alike.
    runStep(FIn.SystemPython, {QStringLiteral("-m"), QStringLiteral("venv"), freshRuntimeDir()}, &TRuntimeInstaller::venvCreated);
}

// FProcess holds the running step, which the destructor kills. Merged channels put pip's error
// text into the same console lines. PYTHONUNBUFFERED makes output arrive as it is written, and
// PIP_NO_INPUT keeps pip from waiting for an answer.
void TRuntimeInstaller::runStep(const QString& program, const QStringList& args, void (TRuntimeInstaller::*next)(bool))
{
    FProcess = new QProcess(this);
    FProcess->setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
    env.insert(QStringLiteral("PIP_NO_INPUT"), QStringLiteral("1"));
    // Only the settings given here choose where pip looks.
    for (const char* var : {"PIP_INDEX_URL", "PIP_EXTRA_INDEX_URL", "PIP_FIND_LINKS", "PIP_NO_INDEX", "PIP_REQUIRE_VIRTUALENV"})
        env.remove(QString::fromLatin1(var));
    FProcess->setProcessEnvironment(env);
    FOutput.Clear();
    connect(FProcess, &QProcess::readyRead, this, &TRuntimeInstaller::forwardOutput);
    // done reads what is left and flushes the last line without a line end. It frees the process
    // with deleteLater because it runs inside that process's own signal. FProcess is cleared
    // before next is called, so the next step can start a process of its own.
    auto done = [this, next](bool ok) {
        forwardOutput();
        for (const QString& one : FOutput.Finish())
            line(one, ConsoleColor::Grey);
        FProcess->deleteLater();
        FProcess = nullptr;
        (this->*next)(ok);
    };
    connect(FProcess, &QProcess::finished, this,
            [done](int code, QProcess::ExitStatus status) { done(status == QProcess::NormalExit && code == 0); });
    // As in the venv check, only FailedToStart is handled: finished never comes for a process that
    // never started, and a crash already reaches done through finished.
    connect(FProcess, &QProcess::errorOccurred, this, [done](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            done(false);
    });
    FProcess->start(program, args);
}

// Called on readyRead and once more by done. Once done has cleared FProcess, there is nothing to
// read.
void TRuntimeInstaller::forwardOutput()
{
    if (!FProcess)
        return;
    for (const QString& one : FOutput.Feed(FProcess->readAll()))
        line(one, ConsoleColor::Grey);
}

// pip runs under the new environment's own python3, so esptool is installed into the fresh folder.
// With the progress bar on, each of its CR redraws becomes a console line.
void TRuntimeInstaller::venvCreated(bool ok)
{
    if (!ok) {
        finishInstall(false, QStringLiteral("python3 -m venv failed"));
        return;
    }
    line(QStringLiteral("Installing esptool with pip, wait... "), ConsoleColor::Cyan);
    QStringList args{QStringLiteral("-m"), QStringLiteral("pip"), QStringLiteral("install"),
                     QStringLiteral("--disable-pip-version-check"), QStringLiteral("--progress-bar"), QStringLiteral("on")};
    args << PipIndexArguments(FIn.PackageIndex) << QStringLiteral("esptool");
    runStep(freshRuntimeDir() + QStringLiteral("/bin/python3"), args, &TRuntimeInstaller::esptoolInstalled);
}

void TRuntimeInstaller::esptoolInstalled(bool ok)
{
    // Success needs both a clean pip exit and bin/esptool.py in the fresh runtime, one of the
    // scripts finishInstall then patches.
    if (!ok || !QFileInfo(freshRuntimeDir() + QStringLiteral("/bin/esptool.py")).isFile()) {
        finishInstall(false, QStringLiteral("pip could not install esptool"));
        return;
    }
    finishInstall(true, QString());
}
