#include "CliSession.h"

#include "AppPaths.h"
#include "DvRegistry.h"
#include "UnixSignalBridge.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTimer>
#include <unistd.h>

namespace {

// A copy of the window's settings file in folder (which is private to this user); null when
// there is no file to copy or no copy could be made: the defaults hold then.
std::unique_ptr<QTemporaryFile> settingsCopy(const QString& folder)
{
    QFile original(TDvRegistry::DefaultFileName());
    if (folder.isEmpty() || !original.open(QIODevice::ReadOnly))
        return nullptr;
    auto copy = std::make_unique<QTemporaryFile>(folder + QStringLiteral("velmo-settings-XXXXXX.json"));
    if (!copy->open() || copy->write(original.readAll()) < 0 || !copy->flush())
        return nullptr;
    return copy;
}

}

TCliSession::TCliSession(TCliOutput& out, QObject* parent)
    : QObject(parent)
    , Out(out)
    , FSettingsCopy(settingsCopy(AppPaths::TempDir()))
    , FRegistry(std::make_unique<TDvRegistry>(FSettingsCopy ? FSettingsCopy->fileName()
                                                            : AppPaths::TempDir() + QStringLiteral("velmo-no-settings.json")))
    , FSettings(QStringLiteral("VelmoWiFiTools"), FRegistry.get())
{
    WorkDir = AppPaths::DefaultWorkDir();
    // As the window does at its start: the working folder is there, and the private flasher
    // runtime is found first by what this program starts.
    AppPaths::PrepareWorkDir(WorkDir);
    AppPaths::PutRuntimeFirstInPath(WorkDir);
    FwDir = AppPaths::FwDirOf(WorkDir);
    TempDir = AppPaths::TempDir();
    FSignals = new TUnixSignalBridge(this);
    connect(FSignals, &TUnixSignalBridge::TerminationRequested, this, &TCliSession::onSignal);
}

TCliSession::~TCliSession() = default;

QString TCliSession::ScratchPath(const QString& name) const
{
    return TempDir.isEmpty() ? QString()
                             : TempDir + QStringLiteral("velmo-%1-%2").arg(QCoreApplication::applicationPid()).arg(name);
}

std::optional<TCliExit> TCliSession::Parse(QCommandLineParser& parser, const TCliCommand& command,
                                           const QStringList& args, const QString& positionalHelp)
{
    parser.setApplicationDescription(command.Summary);
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption({QStringLiteral("json"), QStringLiteral("Print JSON lines on stdout (events and the result).")});
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    parser.addOption(help);
    if (!positionalHelp.isEmpty())
        parser.addPositionalArgument(QStringLiteral("arguments"), positionalHelp, command.Synopsis);
    QStringList full{QStringLiteral("velmo ") + command.Name};
    full += args;
    if (!parser.parse(full))
        return UsageError(parser.errorText());
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        // Qt names the program by its file; the usage line names the command too.
        text.replace(QRegularExpression(QStringLiteral("^Usage: [^\\n]*")),
                     QStringLiteral("Usage: velmo %1 %2").arg(command.Name, command.Synopsis));
        if (Out.Json())
            Out.Result(TCliExit::Ok, {{QStringLiteral("help"), text}});
        else
            Out.Plain(text);
        return TCliExit::Ok;
    }
    return std::nullopt;
}

TCliExit TCliSession::UsageError(const QString& text)
{
    Out.Error(text + QStringLiteral(" (see --help)"));
    return TCliExit::Usage;
}

TCliExit TCliSession::Exec(std::function<void()> stop, std::function<void()> hardStop)
{
    FExit.reset();
    FStop = std::move(stop);
    FHardStop = std::move(hardStop);
    QEventLoop loop;
    FLoop = &loop;
    loop.exec();
    FLoop = nullptr;
    FStop = nullptr;
    FHardStop = nullptr;
    return FExit.value_or(TCliExit::Interrupted);
}

void TCliSession::Finish(TCliExit code)
{
    if (FExit)
        return;
    FExit = code;
    if (FLoop)
        FLoop->quit();
}

void TCliSession::onSignal(int)
{
    if (FInterrupted || !FStop) {
        // Nothing to stop cleanly, or asked twice: end now, leaving no outside process behind.
        Out.Line(QStringLiteral("Interrupted."), 0xFF8040);
        if (FHardStop)
            FHardStop();
        Out.EndProgress();
        std::fflush(nullptr);
        ::_exit(int(TCliExit::Interrupted));
    }
    FInterrupted = true;
    Out.Line(QStringLiteral("Interrupted: stopping..."), 0xFF8040);
    const auto stop = FStop;
    stop();
}
