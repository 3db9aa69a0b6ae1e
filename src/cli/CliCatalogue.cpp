// catalogue list|fetch: the window's firmware catalogue flow (TFirmwareCatalogue): the version
// list, then one version downloaded, unpacked and decoded.
#include "CliCommands.h"

#include "ConsoleColors.h"
#include "FirmwareCatalogue.h"
#include "MakerServers.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSaveFile>

using namespace ConsoleColor;

namespace {

// The value given to --server; an empty value makes the constructor below fall back to the
// DownloadServer setting. CliServerOption hands out this same object, so the write and fota
// parsers register it under the same name.
const QCommandLineOption kServer(QStringLiteral("server"),
                                 QStringLiteral("Download server (default: the DownloadServer setting)."), QStringLiteral("URL"));

// The catalogue with its reports on the output, its list fetched.
class TCliCatalogue
{
public:
    // Builds the catalogue's inputs once, from the session's folders and the chosen server. It
    // then wires the catalogue's reports to the session output: console text keeps its colour,
    // messages are printed in light red, and archive progress becomes a "download" bar.
    TCliCatalogue(TCliSession& s, const QString& server)
        : S(s)
    {
        TCatalogueInputs in;
        in.WorkDir = s.WorkDir;
        in.FwDir = s.FwDir;
        in.TempDir = s.TempDir;
        in.Server = server.isEmpty() ? MakerServers::DownloadServer(s.Settings()) : server;
        // The provider lambda holds its own copy of the inputs, so every call returns the values
        // fixed here, whatever happens to the session later.
        C.SetInputProvider([in] { return in; });
        QObject::connect(&C, &TFirmwareCatalogue::ConsoleText, &C,
                         [this](const QString& text, QRgb colour, bool) { S.Out.Line(text, colour); });
        QObject::connect(&C, &TFirmwareCatalogue::ShowMessage, &C,
                         [this](const QString& text, TDvMessageKind) { S.Out.Line(text, LightRed); });
        QObject::connect(&C, &TFirmwareCatalogue::ArchiveProgress, &C, [this](qint64 received, qint64 total) {
            // A negative total, such as -1, reaches Progress as 0.
            S.Out.Progress(received, qMax<qint64>(0, total), QStringLiteral("download"));
        });
    }

    // The list as the server has it; false when it could not be fetched (said).
    bool FetchList()
    {
        // Ends the session's wait once the list is either shown or has failed. Any other state
        // keeps waiting. The connection is removed right after the wait, so later state changes
        // cannot call Finish on a wait that is already over.
        auto conn = QObject::connect(&C, &TFirmwareCatalogue::ListStateChanged, &C, [this](TCatalogueListState st) {
            if (st == TCatalogueListState::Shown || st == TCatalogueListState::Failed)
                S.Finish(TCliExit::Ok);
        });
        // The wait below depends on putting the catalogue into use, which leads to a list state of
        // Shown or Failed. The lambda given to Exec takes the catalogue out of use again and ends
        // the wait as Interrupted.
        C.SetUse(true);
        S.Exec([this] { C.SetUse(false); S.Finish(TCliExit::Interrupted); });
        QObject::disconnect(conn);
        // An interrupted fetch prints no download error of its own; only a real Failed state does.
        if (C.ListState() == TCatalogueListState::Failed && !S.Interrupted())
            S.Out.Line(QStringLiteral("ERROR! The firmware list could not be downloaded."), LightRed);
        // Only Shown counts as success. An interrupt that left the state anywhere else also
        // returns false.
        return C.ListState() == TCatalogueListState::Shown;
    }

    // Prepares one version of the list; Ok with the images, else why not (said).
    TCliExit Prepare(const QString& version)
    {
        // A linear search by exact version text. If two rows carry the same version, the last one
        // wins; -1 means no row matched.
        int row = -1;
        for (int i = 0; i < C.Rows().size(); ++i)
            if (C.Rows().at(i).Ver == version)
                row = i;
        if (row < 0) {
            S.Out.Line(QStringLiteral("ERROR! Version \"%1\" is not in the firmware catalogue.").arg(version), LightRed);
            return TCliExit::Failed;
        }
        bool started = false;
        // started remembers whether BusyChanged(true) ever arrived. The end of this method uses it
        // to tell a job that ran and failed apart from a version that was refused before any job
        // began. Any BusyChanged(false) ends the wait.
        auto conn = QObject::connect(&C, &TFirmwareCatalogue::BusyChanged, &C, [this, &started](bool on) {
            started = started || on;
            if (!on)
                S.Finish(TCliExit::Ok);
        });
        // When FwSelectReady() is already true right after Choose, nothing is waited for;
        // otherwise a stop takes the catalogue out of use.
        C.Choose(row);
        if (!C.FwSelectReady())
            S.Exec([this] { C.SetUse(false); });
        QObject::disconnect(conn);
        if (S.Interrupted())
            return TCliExit::Interrupted;
        // The prepared result must carry the requested version and a non-empty User1 image. For
        // example, asking for "1.2" while Prepared() still holds "1.1" from an earlier run does
        // not count as Ok.
        const auto prepared = C.Prepared();
        if (prepared->Version != version || prepared->User1.isEmpty())
            return started ? TCliExit::Failed : TCliExit::Refused; // no job started: the version was refused
        return TCliExit::Ok;
    }

    // S is declared before C, so C is destroyed first, while the session its connected lambdas
    // print to still exists.
    TCliSession& S;
    TFirmwareCatalogue C;
};

// One catalogue row as the JSON object used for the "versions" array of catalogue list.
QJsonObject rowJson(const TFirmwareListRow& r)
{
    return {{QStringLiteral("version"), r.Ver},
            {QStringLiteral("date"), r.DateTime},
            {QStringLiteral("description"), r.Description},
            {QStringLiteral("iot"), r.IoT}};
}

// QSaveFile writes to a temporary file and replaces the target only on commit, so a failed write
// leaves any earlier file in place. A short write, where fewer bytes are written than data holds,
// also fails. error is set only on the false path.
bool saveFile(const QString& path, const QByteArray& data, QString& error)
{
    QSaveFile f(path);
    if (f.open(QIODevice::WriteOnly) && f.write(data) == data.size() && f.commit())
        return true;
    error = QStringLiteral("Cannot write \"%1\": %2").arg(path, f.errorString());
    return false;
}

}

// The same static option object each time, so every command that reads the catalogue parses
// --server identically.
const QCommandLineOption& CliServerOption()
{
    return kServer;
}

// A fresh catalogue is built for each call. The prepared images are copied out into prepared
// before c, and with it the catalogue, is destroyed at the end of this function.
TCliExit CliPrepareCatalogueVersion(TCliSession& s, const QString& server, const QString& version, TPreparedFirmware& prepared)
{
    TCliCatalogue c(s, server);
    // If the list cannot be fetched, the exit code is whatever s.FailedOr yields for Failed.
    if (!c.FetchList())
        return s.FailedOr(TCliExit::Failed);
    const TCliExit code = c.Prepare(version);
    if (code == TCliExit::Ok)
        prepared = *c.C.Prepared();
    return code;
}

// catalogue list prints every row, or returns them as JSON. catalogue fetch VERSION prepares that
// version and saves its two images as user1.bin and user2.bin.
TCliExit CliCatalogue(TCliSession& s, const TCliCommand& cmd, const QStringList& args)
{
    QCommandLineParser p;
    p.addOption(kServer);
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("fetch: folder for user1.bin and user2.bin (default: the working folder's FW)."),
                                 QStringLiteral("DIR"));
    p.addOption(out);
    if (auto done = s.Parse(p, cmd, args, QStringLiteral("list, or fetch and a version.")))
        return *done;
    const QStringList pos = p.positionalArguments();
    // The positional arguments must match exactly: "list" alone, or "fetch" followed by exactly
    // one version. "list x" or a bare "fetch" is a usage error.
    const bool list = pos.size() == 1 && pos[0] == QStringLiteral("list");
    const bool fetch = pos.size() == 2 && pos[0] == QStringLiteral("fetch");
    if (!list && !fetch)
        return s.UsageError(QStringLiteral("catalogue takes \"list\" or \"fetch VERSION\""));

    TCliCatalogue c(s, p.value(kServer));
    // Even a failed list fetch emits a result, with no fields, so JSON consumers always get one.
    if (!c.FetchList()) {
        const TCliExit code = s.FailedOr(TCliExit::Failed);
        s.Out.Result(code, {});
        return code;
    }
    if (list) {
        QJsonArray rows;
        // In JSON mode the rows go only into the result. Otherwise each row is also printed, with
        // the version padded to 8 characters.
        for (const TFirmwareListRow& r : c.C.Rows()) {
            rows.append(rowJson(r));
            if (!s.Out.Json())
                s.Out.Line(QStringLiteral("%1  %2  %3  %4").arg(r.Ver.leftJustified(8), r.DateTime, r.Description, r.IoT), White);
        }
        s.Out.Result(TCliExit::Ok, s.Out.Json() ? QJsonObject{{QStringLiteral("versions"), rows}} : QJsonObject{});
        return TCliExit::Ok;
    }

    const QString version = pos[1];
    // A relative --out is resolved against the current directory. The trailing slash lets the file
    // names be appended directly.
    const QString folder = QDir(p.isSet(out) ? p.value(out) : s.FwDir).absolutePath() + QLatin1Char('/');
    QJsonObject fields{{QStringLiteral("version"), version}};
    TCliExit code = c.Prepare(version);
    if (code == TCliExit::Ok) {
        const auto prepared = c.C.Prepared();
        QString error;
        // A failure to create the folder is not checked here; it shows up as the save error that
        // follows.
        QDir().mkpath(folder);
        // user1.bin is written first. If it fails, user2.bin is not attempted, and error holds the
        // user1 failure. If user1 succeeds and user2 fails, user1.bin stays on disk.
        if (saveFile(folder + QStringLiteral("user1.bin"), prepared->User1, error)
            && saveFile(folder + QStringLiteral("user2.bin"), prepared->User2, error)) {
            fields.insert(QStringLiteral("user1"), folder + QStringLiteral("user1.bin"));
            fields.insert(QStringLiteral("user1_size"), prepared->User1.size());
            fields.insert(QStringLiteral("user2"), folder + QStringLiteral("user2.bin"));
            fields.insert(QStringLiteral("user2_size"), prepared->User2.size());
        } else {
            s.Out.Line(QStringLiteral("ERROR! ") + error, LightRed);
            fields.insert(QStringLiteral("error"), error);
            code = TCliExit::Failed;
        }
    }
    // Every fetch outcome, success or not, ends with a result that carries at least the requested
    // version.
    s.Out.Result(code, fields);
    return code;
}
