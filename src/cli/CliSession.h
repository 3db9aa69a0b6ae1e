#pragma once
// One run of `velmo`: the output, the settings (read, never written), the program's folders, and
// the event loop a command runs in until it finishes or the user interrupts it.
#include "CliOutput.h"
#include "DvAppSettings.h"

#include <QCommandLineParser>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QEventLoop;
class QTemporaryFile;
class TDvRegistry;
class TUnixSignalBridge;

// A command of the program: its name, a one-line summary, what follows the name in its usage
// line, and its runner.
class TCliSession;
struct TCliCommand {
    QString Name;
    QString Summary;
    QString Synopsis;
    TCliExit (*Run)(TCliSession&, const TCliCommand&, const QStringList& args) = nullptr;
};

class TCliSession : public QObject
{
    Q_OBJECT
public:
    explicit TCliSession(TCliOutput& out, QObject* parent = nullptr);
    ~TCliSession() override;

    TCliOutput& Out;
    // The window's settings: the same file, under the window's key, whatever this program is called.
    const TDvAppSettings& Settings() const { return FSettings; }
    QString WorkDir;   // ends with "/"
    QString FwDir;     // ends with "/"
    QString TempDir;   // ends with "/"; empty when no private folder could be made

    // A scratch file name of this run's own (nothing another run uses at the same time).
    QString ScratchPath(const QString& name) const;

    // A setting's text; empty stays empty.
    QString Setting(const TDvSettingKey& key) const { return FSettings.ReadText(key); }

    // Parses a command's arguments (after the command's name). --json and --help are known to
    // every command; --help prints the command's help and gives Ok; a mistake prints what is
    // wrong and gives Usage. Without a value the arguments are fine and the command goes on.
    std::optional<TCliExit> Parse(QCommandLineParser& parser, const TCliCommand& command, const QStringList& args,
                                  const QString& positionalHelp = QString());
    // A usage mistake found after parsing: said, and Usage returned.
    TCliExit UsageError(const QString& text);

    // Runs the event loop until Finish() (called while it runs; each Exec waits for its own).
    // A first Ctrl+C (or SIGTERM) calls stop once and marks the run interrupted; the command
    // still finishes by itself, so it can say what state the module is left in. A second one
    // calls hardStop (which must end whatever outside process the command started) and ends the
    // program at once with Interrupted.
    TCliExit Exec(std::function<void()> stop = {}, std::function<void()> hardStop = {});
    void Finish(TCliExit code);
    bool Interrupted() const { return FInterrupted; }
    // The exit status of a run that failed: Interrupted when the user stopped it, else code.
    TCliExit FailedOr(TCliExit code) const { return FInterrupted ? TCliExit::Interrupted : code; }

private:
    void onSignal(int signalNumber);

    // The settings are read from a private copy: even a damaged file (which the store would move
    // aside) stays exactly as the window left it.
    std::unique_ptr<QTemporaryFile> FSettingsCopy;
    std::unique_ptr<TDvRegistry> FRegistry;
    TDvAppSettings FSettings;
    TUnixSignalBridge* FSignals = nullptr;
    QEventLoop* FLoop = nullptr;
    std::function<void()> FStop;
    std::function<void()> FHardStop;
    std::optional<TCliExit> FExit;
    bool FInterrupted = false;
};
