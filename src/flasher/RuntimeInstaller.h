#pragma once
// The one-click installer of the private flasher runtime: WorkDir + "python311", whose interpreter
// is "python311/bin/python3" and whose flasher scripts live in "python311/bin".
//
// Two routes build the same folder:
//  - the maker's archive "python311.zip" from the download server, unpacked by the archive worker;
//  - when the server has no archive (404) and this machine's python3 can make virtual
//    environments: a virtual environment into which pip installs esptool from the package index
//    (a setting; a local folder of wheels works too).
// Either way the new runtime is built in a fresh folder beside the old one and swapped in only when
// it is complete, so a failed install leaves the previous runtime working. The launcher scripts
// are patched to name the interpreter at its final place.
#include "DvStreamSplitter.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

class QTimer;

// 24-bit RGB, the same type as the GUI's QRgb (a core library does not see the GUI headers).
using QRgb = unsigned int;
class TDownloader;
struct TUnzipResult;

struct TRuntimeInstallInputs {
    QString WorkDir;      // ends with "/"
    QUrl ArchiveUrl;      // the download server's "/download/esp/python311.zip"
    QString PackageIndex; // pip's index URL, or a local folder of wheels; empty: pip's default
    QString SystemPython; // python3 to build a virtual environment with; empty: found in PATH
};

// A tool's output (python3 -m venv, pip) as console lines. CR, LF and CR LF end a line (pip
// redraws its progress with CR: every state is a line of its own); terminal colour and cursor
// codes are dropped, blanks at the ends trimmed, empty lines skipped. A line that runs on past
// kMaxLine bytes is shown in pieces of that size: shown, not hoarded. Each byte is scanned once.
class TToolOutputLines
{
public:
    static constexpr qsizetype kMaxLine = 64 * 1024;

    TToolOutputLines() { Clear(); }
    // The lines the bytes complete, in order.
    QStringList Feed(const QByteArray& bytes);
    // The output has ended: what is left without a line end.
    QStringList Finish();
    void Clear() { FSplit.Reset(QByteArrayLiteral("\n"), true); }

private:
    static void add(const QByteArray& raw, QStringList& out);
    TDvStreamSplitter FSplit;
};

class TRuntimeInstaller : public QObject
{
    Q_OBJECT
public:
    enum class TState { Idle, Downloading, Unpacking, BuildingVenv };

    explicit TRuntimeInstaller(QObject* parent = nullptr);
    ~TRuntimeInstaller() override;

    // The archive's download (its progress window is the window's to attach) and the timer that
    // moves the unpack out of the download's completion.
    TDownloader* WebCopy1() const { return FWebCopy1; }
    QTimer* unzipPythonTimer() const { return FUnzipTimer; }

    TState State() const { return FState; }
    bool IsBusy() const { return FState != TState::Idle; }

    // A click on the picture (fromLabel false) or on the label of the Python link. Returns false
    // (and does nothing) while an install runs.
    bool Start(const TRuntimeInstallInputs& inputs, bool fromLabel);
    // The timer's step: starts the unpack of the downloaded archive.
    void unzipPythonTimerTimer();

    // ---- the parts, usable on their own ----
    static QString RuntimeFolderName() { return QStringLiteral("python311"); }
    static QString ArchiveName() { return QStringLiteral("python311.zip"); }
    static QString ArchivePath() { return QStringLiteral("/download/esp/python311.zip"); }
    // The launcher scripts patched after an install, in their order, relative to the runtime folder.
    static QStringList LauncherScripts();
    // The lines a launcher script of the runtime in runtimeDir starts with, joined by "\n": the
    // interpreter line and the coding line. The kernel reads "#!" + path only up to the first blank
    // and at most 127 bytes on older systems, so a runtime path with a blank, a control character
    // or too long for that gets a "/bin/sh" line instead, which hands the script to the python3
    // beside it (the script is both a shell and a Python script).
    static QString LauncherHeader(const QString& runtimeDir);
    static QString CodingLine() { return QStringLiteral("# -*- coding: utf-8 -*-"); }
    // Points a launcher script at header (LauncherHeader). What is replaced is the script's own
    // header: a first line holding "#!" and "python3", or the three lines pip writes for a path
    // the kernel cannot take ("#!/bin/sh", "'''exec' ...", "' '''"), with a coding line that
    // follows either. Lines end in "\n"; the file keeps its mode. A missing script, one without
    // such a header, or one already patched is left untouched. Returns true when it was changed.
    static bool PatchLauncherScript(const QString& path, const QString& header);
    // Replaces runtimeDir by the complete folder fresh: the old folder goes only once the new one
    // is in its place. Empty when done, else what failed (the old folder is then kept).
    static QString SwapInRuntime(const QString& fresh, const QString& runtimeDir);
    // pip's arguments for an index setting: a folder (or file: URL) -> "--no-index --find-links
    // <folder>", another text -> "--index-url <text>", empty -> nothing.
    static QStringList PipIndexArguments(const QString& packageIndex);

signals:
    void ConsoleText(const QString& text, QRgb color, bool crlf);
    // The archive worker's error box after a failed unpack.
    void ErrorBox(const QString& text);
    // The unpack's progress; a total of 0 asks for the flash-progress range back (0 of 100).
    void GaugeProgress(int position, int maximum);
    void Finished(bool ok);

private:
    void downloadDone();
    void downloadNotFound();
    void unpackDone(const TUnzipResult& result);
    void venvCheckDone(bool usable);
    void runStep(const QString& program, const QStringList& args, void (TRuntimeInstaller::*next)(bool));
    void venvCreated(bool ok);
    void esptoolInstalled(bool ok);
    void finishInstall(bool ok, const QString& why);
    void forwardOutput();
    QString findSystemPython() const;
    QString runtimeDir() const;
    QString freshRuntimeDir() const;
    QString makeFresh();
    void removeFresh();
    void line(const QString& text, QRgb color);

    TDownloader* FWebCopy1 = nullptr;
    QTimer* FUnzipTimer = nullptr;
    QProcess* FProcess = nullptr;
    TToolOutputLines FOutput; // the running step's output
    TRuntimeInstallInputs FIn;
    TState FState = TState::Idle;
    QString FFresh; // the folder the new runtime is built in (beside the old one)
};
