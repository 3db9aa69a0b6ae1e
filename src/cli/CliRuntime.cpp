// install-runtime: the private flasher runtime, built by the window's installer (TRuntimeInstaller).
#include "CliCommands.h"

#include "AppSettingKeys.h"
#include "ConsoleColors.h"
#include "Downloader.h"
#include "MakerServers.h"
#include "RuntimeInstaller.h"

#include <QJsonObject>

// Runs TRuntimeInstaller inside the session's event loop. Its signals become console lines and
// progress, and Finished stores its verdict in ok and ends the loop.
TCliExit CliInstallRuntime(TCliSession& s, const TCliCommand& cmd, const QStringList& args)
{
    QCommandLineParser p;
    const QCommandLineOption server(QStringLiteral("server"), QStringLiteral("Download server (default: the DownloadServer setting)."),
                                    QStringLiteral("URL"));
    const QCommandLineOption index(QStringLiteral("index"),
                                   QStringLiteral("pip's package index or a folder of wheels (default: the PackageIndex setting)."),
                                   QStringLiteral("URL|DIR"));
    p.addOptions({server, index});
    if (auto done = s.Parse(p, cmd, args))
        return *done;
    if (!p.positionalArguments().isEmpty())
        return s.UsageError(QStringLiteral("install-runtime takes no arguments"));

    TRuntimeInstallInputs in;
    in.WorkDir = s.WorkDir;
    // --server replaces only the server; the archive path is joined to it. Without it, the
    // DownloadServer setting gives the URL.
    in.ArchiveUrl = p.isSet(server) ? MakerServers::JoinServerPath(p.value(server), TRuntimeInstaller::ArchivePath())
                                    : MakerServers::DownloadUrl(s.Settings(), TRuntimeInstaller::ArchivePath());
    in.PackageIndex = p.isSet(index) ? p.value(index) : s.Setting(AppSettingKeys::PackageIndex);

    auto* installer = new TRuntimeInstaller(&s);
    bool ok = false;
    QObject::connect(installer, &TRuntimeInstaller::ConsoleText, &s,
                     [&s](const QString& text, QRgb colour, bool) { s.Out.Line(text, colour); });
    QObject::connect(installer, &TRuntimeInstaller::ErrorBox, &s,
                     [&s](const QString& text) { s.Out.Line(text, ConsoleColor::LightRed); });
    QObject::connect(installer->WebCopy1(), &TDownloader::Progress, &s, [&s](qint64 received, qint64 total) {
        // An unknown total (zero or negative) is passed as 0, so the bar shows no percentage.
        s.Out.Progress(received, total > 0 ? total : 0, QStringLiteral("download"));
    });
    QObject::connect(installer, &TRuntimeInstaller::GaugeProgress, &s, [&s](int position, int maximum) {
        // Unpack steps are counts, not bytes, so only the percentage is shown; a zero maximum is
        // skipped because it has no end to show.
        if (maximum > 0)
            s.Out.Progress(position, maximum, QStringLiteral("unpack"), false);
    });
    QObject::connect(installer, &TRuntimeInstaller::Finished, &s, [&s, &ok](bool done) {
        // Finish always receives Ok; the real outcome travels in ok, which the code after Exec
        // reads.
        ok = done;
        s.Finish(TCliExit::Ok);
    });
    installer->Start(in, true);
    // Stopping leaves the runtime that was there: the new one is built in a folder of its own,
    // which goes with the installer.
    s.Exec([&s] { s.Finish(TCliExit::Interrupted); });
    // Deleting the installer after the loop drops its connections, so no lambda can touch ok or s
    // after this function returns.
    delete installer;
    // Interruption wins over the installer's verdict, e.g. a stop that still ends with
    // Finished(false) exits 130, not 1.
    const TCliExit code = s.Interrupted() ? TCliExit::Interrupted : ok ? TCliExit::Ok : TCliExit::Failed;
    if (code == TCliExit::Interrupted)
        s.Out.Line(QStringLiteral("The install was stopped: the runtime that was there before is kept."), ConsoleColor::Orange);
    // The runtime folder is reported whatever the outcome.
    s.Out.Result(code, {{QStringLiteral("runtime"), s.WorkDir + TRuntimeInstaller::RuntimeFolderName()}});
    return code;
}
