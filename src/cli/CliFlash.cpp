// check, write, erase, activate, backup, restore: the window's flash operations (TFlashOperations)
// driven from the command line. The operations decide; this file answers their questions from the
// options and turns what they report into lines, progress and a result.
#include "CliCommands.h"

#include "ConsoleColors.h"
#include "FirmwareCatalogue.h"
#include "FlashOperations.h"
#include "FlasherReport.h"
#include "mxBuiltInItems.h"
#include "mxStorage.h"
#include "mxStorageError.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

using namespace ConsoleColor;

namespace {

// The flasher identity as JSON. A field reading "---" becomes null; any other value is trimmed.
QJsonObject identityJson(const TFlashIdentity& id)
{
    auto known = [](const QString& v) { return v == QStringLiteral("---") ? QJsonValue() : QJsonValue(v.trimmed()); };
    QJsonObject o;
    o.insert(QStringLiteral("chip"), known(id.Chip));
    o.insert(QStringLiteral("features"), known(id.Features));
    o.insert(QStringLiteral("crystal"), known(id.Crystal));
    o.insert(QStringLiteral("flash_size"), known(id.FlashSize));
    o.insert(QStringLiteral("mac"), known(id.MacAddr));
    return o;
}

// One TFlashOperations with its reports mapped to the output, for one command.
class TCliFlash
{
public:
    // Loads the built-in items into Storage. Damaged storage is reported, but construction goes on
    // with whatever was loaded. The operations object then gets Storage in both of its storage
    // roles, along with the two flags it reads.
    explicit TCliFlash(TCliSession& s)
        : S(s)
    {
        try {
            LoadBuiltInItems(Storage);
        } catch (const TmxStorageError& e) {
            S.Out.Line(QStringLiteral("The program's stored files are damaged: ") + e.Message(), LightRed);
        }
        Ops = new TFlashOperations(&Storage, &Storage);
        Ops->SetFlags(&Echo, &Closing);
        // The provider returns a copy of In at each call, so anything set in In before Run reaches
        // the operation.
        Ops->SetInputProvider([this] { return In; });
        QObject::connect(Ops, &TFlashOperations::ConsoleText, Ops,
                         [this](const QString& text, QRgb colour, bool) { S.Out.Line(text, colour); });
        // While FArming is set, the operation's messages are swallowed. This keeps the quiet first
        // request of backup or restore silent.
        QObject::connect(Ops, &TFlashOperations::ShowMessage, Ops, [this](const QString& text, TDvMessageKind) {
            if (!FArming)
                S.Out.Line(text, LightRed);
        });
        // Nothing is drawn until a position above 0 has arrived; after that, every position is
        // drawn, zeros included. With ProgressBytes at 0x400000 (4194304) and position 50, the bar
        // shows 2097152 of 4194304 bytes. Without a byte total, the bar counts from 0 to 100.
        QObject::connect(Ops, &TFlashOperations::GaugeChanged, Ops, [this](int position) {
            if (position > 0 || FProgressStarted) {
                FProgressStarted = true;
                if (ProgressBytes > 0)
                    S.Out.Progress(ProgressBytes * position / 100, ProgressBytes, ProgressWhat);
                else
                    S.Out.Progress(position, 100, ProgressWhat, false);
            }
        });
        // Keeps the last reported status; the commands read it after Run to decide whether the run
        // succeeded.
        QObject::connect(Ops, &TFlashOperations::StatusChanged, Ops, [this](TFlashStatus st) { Status = st; });
        // The flasher run's end is what ends the session's wait in Run.
        QObject::connect(Ops, &TFlashOperations::RunFinished, Ops, [this] { S.Finish(TCliExit::Ok); });
    }

    // Starts one operation and waits for its flasher run. False when the operation ended
    // without starting the flasher (it has said why).
    bool Run(void (TFlashOperations::*operation)(), const QString& progressWhat = QString(), qint64 progressBytes = 0)
    {
        // Resets the gauge and status left over from any earlier Run, so a second run on the same
        // object starts clean.
        ProgressWhat = progressWhat;
        ProgressBytes = progressBytes;
        FProgressStarted = false;
        Status = TFlashStatus::Hidden;
        (Ops->*operation)();
        // The operation may refuse synchronously, without starting the flasher. In that case there
        // is nothing to wait for.
        if (!Ops->Running())
            return false;
        // The first lambda is the stop action, Stop(). Shutdown() is passed as the second handler.
        // The progress line is closed once the wait ends, whichever way it ended.
        S.Exec([this] { Ops->Stop(); }, [this] { Ops->Shutdown(); });
        S.Out.EndProgress();
        return true;
    }

    // A backup or restore request arms itself and goes ahead only after a check that read the
    // MAC: the request, quietly, then the check; the caller then asks again.
    bool ArmAndCheck(void (TFlashOperations::*request)())
    {
        // The request's own messages are muted only for this first call. The check that follows
        // reports normally.
        FArming = true;
        (Ops->*request)();
        FArming = false;
        // The check counts only if it was not interrupted, left no flasher error, and read a MAC.
        // Any one of these failing makes the caller report instead of repeating the request.
        return Run(&TFlashOperations::CheckEsp) && !S.Interrupted() && Ops->LastFlasherError().isEmpty()
               && Ops->Identity().MacKnown();
    }

    // The exit status of an operation that had its run: Ok when ok, else from the flasher's error.
    TCliExit Outcome(bool ok) const
    {
        // An interrupt takes precedence, even over a run that reported success.
        if (S.Interrupted())
            return TCliExit::Interrupted;
        if (ok)
            return TCliExit::Ok;
        // The flasher's last error text decides whether the module simply gave no answer
        // (NoAnswer) or failed in some other way (Failed).
        return FlasherNoAnswer(Ops->LastFlasherError()) ? TCliExit::NoAnswer : TCliExit::Failed;
    }

    // The fields common to every flash result: the port, the identity as last read, and the head
    // of the flasher error when there is one.
    QJsonObject Fields() const
    {
        QJsonObject o;
        o.insert(QStringLiteral("port"), In.Port);
        o.insert(QStringLiteral("identity"), identityJson(Ops->Identity()));
        if (!Ops->LastFlasherError().isEmpty())
            o.insert(QStringLiteral("error"), FlasherErrorHead(Ops->LastFlasherError()));
        return o;
    }

    // The stop explanation is printed only for Interrupted. The result is always emitted with the
    // given fields.
    TCliExit Report(TCliExit code, QJsonObject fields, const QString& whenStopped)
    {
        if (code == TCliExit::Interrupted)
            S.Out.Line(whenStopped, Orange);
        S.Out.Result(code, fields);
        return code;
    }

    TCliSession& S;
    TmxStorage Storage;
    TFlashOperations* Ops = nullptr;
    // The operation reads these two flags through the pointers given in the constructor, so they
    // must live as long as Ops does. Echo mirrors --verbose.
    std::atomic<bool> Echo{false};
    std::atomic<bool> Closing{false};
    // The inputs each operation reads through the provider; commands fill them before calling Run.
    TFlashInputs In;
    TFlashStatus Status = TFlashStatus::Hidden;
    QString ProgressWhat;
    // The total in bytes used to scale the gauge's percentage; 0 shows plain percent.
    qint64 ProgressBytes = 0;

private:
    // Set only around the first request in ArmAndCheck.
    bool FArming = false;
    // True once the gauge has shown a position above 0 during the current Run.
    bool FProgressStarted = false;
};

// Without --port, the ComPort setting is used; an empty result is rejected in takeSerial.
const QCommandLineOption kPort(QStringLiteral("port"), QStringLiteral("Serial port (default: the window's port setting)."), QStringLiteral("P"));
const QCommandLineOption kBaud(QStringLiteral("baud"), QStringLiteral("Baud rate (default: the window's setting)."), QStringLiteral("B"));
const QCommandLineOption kVerbose(QStringLiteral("verbose"), QStringLiteral("Show the flasher's own output too."));

// The options every flash command shares; false when the port is missing (said).
// The serial options (port, baud, --verbose) and the session's folders into the run's inputs.
std::optional<TCliExit> takeSerial(TCliFlash& f, const QCommandLineParser& p)
{
    // Reads the serial options into the run's inputs and returns a usage error when no port
    // results. Otherwise it returns nothing, and the command goes on.
    TCliSession& s = f.S;
    TFlashInputs& in = f.In;
    in.Port = p.isSet(kPort) ? p.value(kPort) : s.Setting(AppSettingKeys::ComPort);
    // Whether --baud appeared on the command line is checked through optionNames() rather than
    // isSet(). erase never adds --baud, and Qt's isSet warns when asked about an option the parser
    // was not given.
    const bool baudGiven = p.optionNames().contains(kBaud.names().first());
    in.Baud = baudGiven ? p.value(kBaud) : s.Setting(AppSettingKeys::baudrate);
    // A port made only of spaces counts as missing, whether it came from --port or from the
    // setting.
    if (in.Port.trimmed().isEmpty())
        return s.UsageError(QStringLiteral("no serial port: give --port"));
    in.FwDir = s.FwDir;
    in.TempDir = s.TempDir;
    in.WorkDir = s.WorkDir;
    // The operation's prepared image goes to the session's scratch user1.bin.
    in.PreparedImagePath = s.ScratchPath(QStringLiteral("user1.bin"));
    f.Echo = p.isSet(kVerbose);
    return std::nullopt;
}

// erase passes false, because it has no baud rate to choose.
void addSerialOptions(QCommandLineParser& p, bool baud = true)
{
    p.addOption(kPort);
    if (baud)
        p.addOption(kBaud);
    p.addOption(kVerbose);
}

}

// check: reads the module's identity. Success means the flasher left no error.
TCliExit CliCheck(TCliSession& s, const TCliCommand& cmd, const QStringList& args)
{
    QCommandLineParser p;
    addSerialOptions(p);
    if (auto done = s.Parse(p, cmd, args))
        return *done;
    TCliFlash f(s);
    if (auto bad = takeSerial(f, p))
        return *bad;
    f.Run(&TFlashOperations::CheckEsp);
    const TCliExit code = f.Outcome(f.Ops->LastFlasherError().isEmpty());
    return f.Report(code, f.Fields(), QStringLiteral("The check was stopped; nothing on the module was changed."));
}

// write: flashes the firmware from a folder (the working folder's FW by default) or from one
// catalogue version. --only-user1 writes only the first image.
TCliExit CliWrite(TCliSession& s, const TCliCommand& cmd, const QStringList& args)
{
    QCommandLineParser p;
    addSerialOptions(p);
    const QCommandLineOption firmware(QStringLiteral("firmware"),
                                      QStringLiteral("Folder holding user1.bin (default: the working folder's FW)."),
                                      QStringLiteral("DIR"));
    const QCommandLineOption catalogue(QStringLiteral("catalogue"), QStringLiteral("Write this version from the firmware catalogue."),
                                       QStringLiteral("VERSION"));
    const QCommandLineOption onlyUser1(QStringLiteral("only-user1"), QStringLiteral("Write user1 only (at 0x01000)."));
    p.addOptions({firmware, catalogue, onlyUser1, CliServerOption()});
    if (auto done = s.Parse(p, cmd, args))
        return *done;
    if (p.isSet(firmware) && p.isSet(catalogue))
        return s.UsageError(QStringLiteral("--firmware and --catalogue exclude each other"));
    TCliFlash f(s);
    if (auto bad = takeSerial(f, p))
        return *bad;
    f.In.OnlyUser1 = p.isSet(onlyUser1);
    if (p.isSet(firmware))
        f.In.FwDir = QDir(p.value(firmware)).absolutePath() + QLatin1Char('/');
    // The catalogue is read only after the port checks have passed, so a missing port fails before
    // any download. A failed preparation reports only the port.
    if (p.isSet(catalogue)) {
        TPreparedFirmware prepared;
        if (const TCliExit code = CliPrepareCatalogueVersion(s, p.value(CliServerOption()), p.value(catalogue), prepared); code != TCliExit::Ok) {
            s.Out.Result(code, {{QStringLiteral("port"), f.In.Port}});
            return code;
        }
        // The catalogue's user1 image and version go to the operation in memory; the folder given
        // by --firmware is not used then.
        f.In.UseVelmoFirmware = true;
        f.In.PreparedUser1Image = prepared.User1;
        f.In.SelectedFirmwareVersion = prepared.Version;
    }
    QJsonObject fields;
    // The write refused before the flasher started; it has said why, and nothing was written.
    if (!f.Run(&TFlashOperations::Write, QStringLiteral("write"))) {
        fields = f.Fields();
        fields.insert(QStringLiteral("written"), false);
        return f.Report(TCliExit::Failed, fields, QString());
    }
    // A flasher run that ends counts as a write only when the last status is WriteOk.
    const bool ok = f.Status == TFlashStatus::WriteOk;
    fields = f.Fields();
    fields.insert(QStringLiteral("written"), ok);
    fields.insert(QStringLiteral("mode"), f.In.OnlyUser1 ? QStringLiteral("user1") : QStringLiteral("full"));
    if (f.In.UseVelmoFirmware)
        fields.insert(QStringLiteral("version"), f.In.SelectedFirmwareVersion);
    return f.Report(f.Outcome(ok), fields,
                    QStringLiteral("The write was stopped part-way: the module's flash is incomplete and it may not "
                                   "start until it is written again."));
}

// erase: no --baud option; takeSerial then takes the baud from the setting.
TCliExit CliErase(TCliSession& s, const TCliCommand& cmd, const QStringList& args)
{
    QCommandLineParser p;
    addSerialOptions(p, false);
    if (auto done = s.Parse(p, cmd, args))
        return *done;
    TCliFlash f(s);
    if (auto bad = takeSerial(f, p))
        return *bad;
    f.Run(&TFlashOperations::Erase);
    // As with check, success means the flasher left no error.
    return f.Report(f.Outcome(f.Ops->LastFlasherError().isEmpty()), f.Fields(),
                    QStringLiteral("The erase was stopped part-way: the flash may be partly erased; erase or write "
                                   "it again before using the module."));
}

// activate: runs the Activate operation. As with write, success requires WriteOk.
TCliExit CliActivate(TCliSession& s, const TCliCommand& cmd, const QStringList& args)
{
    QCommandLineParser p;
    addSerialOptions(p);
    if (auto done = s.Parse(p, cmd, args))
        return *done;
    TCliFlash f(s);
    if (auto bad = takeSerial(f, p))
        return *bad;
    QJsonObject fields;
    if (!f.Run(&TFlashOperations::Activate, QStringLiteral("activate"))) {
        fields = f.Fields();
        fields.insert(QStringLiteral("written"), false);
        return f.Report(TCliExit::Failed, fields, QString());
    }
    const bool ok = f.Status == TFlashStatus::WriteOk;
    fields = f.Fields();
    fields.insert(QStringLiteral("written"), ok);
    return f.Report(f.Outcome(ok), fields,
                    QStringLiteral("The activation was stopped part-way: the module's flash is incomplete and it may "
                                   "not start until it is written again."));
}

// backup: reads the module's flash into a file, in --out or the default backup folder, with an
// optional suffix and date in its name.
TCliExit CliBackup(TCliSession& s, const TCliCommand& cmd, const QStringList& args)
{
    QCommandLineParser p;
    addSerialOptions(p);
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Folder for the backup (default: the working folder's backup folder)."),
                                 QStringLiteral("DIR"));
    const QCommandLineOption suffix(QStringLiteral("suffix"), QStringLiteral("Text added to the file name."), QStringLiteral("TEXT"));
    const QCommandLineOption date(QStringLiteral("date"), QStringLiteral("Add the date and time to the file name."));
    const QCommandLineOption noDate(QStringLiteral("no-date"), QStringLiteral("No date and time in the file name."));
    p.addOptions({out, suffix, date, noDate});
    if (auto done = s.Parse(p, cmd, args))
        return *done;
    if (p.isSet(date) && p.isSet(noDate))
        return s.UsageError(QStringLiteral("--date and --no-date exclude each other"));
    TCliFlash f(s);
    if (auto bad = takeSerial(f, p))
        return *bad;
    // --date forces the date on and --no-date forces it off; with neither, the cbxAddDateTime
    // setting decides.
    f.In.AddDateTime = p.isSet(date) || (!p.isSet(noDate) && s.Settings().ReadBool(AppSettingKeys::cbxAddDateTime));
    f.In.AddCustomSuffix = p.isSet(suffix);
    const QString typed = p.value(suffix);
    // The first question, for the suffix, is always answered with the --suffix text, which is
    // empty when the option was not given; AddCustomSuffix is false then.
    f.Ops->SetQuestions({[typed]() -> std::optional<QString> { return typed; }, {}, {}, {}});
    if (p.isSet(out)) {
        // The folder is cleaned, made absolute and created before the run, so the operation gets
        // an existing absolute path.
        f.In.BackupFolder = QDir::cleanPath(QDir(p.value(out)).absolutePath());
        QDir().mkpath(f.In.BackupFolder);
    }

    const QString stopped = QStringLiteral("The backup was stopped: no complete backup was made; the module's flash was not changed.");
    // The first request only arms the backup and is followed by a check that must read the MAC.
    // The second CreateBackup below does the actual reading.
    if (!f.ArmAndCheck(&TFlashOperations::CreateBackup))
        return f.Report(f.Outcome(false), f.Fields(), stopped);
    // 0x400000 is the byte total behind the progress bar: 4194304 bytes, which is 4 MiB.
    if (!f.Run(&TFlashOperations::CreateBackup, QStringLiteral("backup"), 0x400000)) {
        // The operation refused before reading (a suffix that cannot be part of a file name).
        return f.Report(TCliExit::Refused, f.Fields(), QString());
    }
    // The backup counts only with a ReadOk status. The file's size is reported only then, read
    // from the file on disk.
    const bool ok = f.Status == TFlashStatus::ReadOk;
    QJsonObject fields = f.Fields();
    fields.insert(QStringLiteral("file"), f.Ops->BackupFile());
    if (ok)
        fields.insert(QStringLiteral("size"), QFileInfo(f.Ops->BackupFile()).size());
    return f.Report(f.Outcome(ok), fields, stopped);
}

// restore: writes one backup file to the module. --yes answers the other-MAC question and --force
// accepts a changed file.
TCliExit CliRestore(TCliSession& s, const TCliCommand& cmd, const QStringList& args)
{
    QCommandLineParser p;
    addSerialOptions(p);
    const QCommandLineOption yes(QStringLiteral("yes"), QStringLiteral("Restore a backup made for a module with another MAC."));
    p.addOption(yes);
    const QCommandLineOption force(QStringLiteral("force"),
                                   QStringLiteral("Restore even a file of another size than the module's flash, or one "
                                                  "changed since the backup was made."));
    p.addOption(force);
    if (auto done = s.Parse(p, cmd, args, QStringLiteral("The backup file to write.")))
        return *done;
    if (p.positionalArguments().size() != 1)
        return s.UsageError(QStringLiteral("restore takes one backup file"));
    // The file is resolved against the current directory and must exist as a regular file before
    // any serial work starts.
    const QString file = QFileInfo(p.positionalArguments().first()).absoluteFilePath();
    if (!QFileInfo(file).isFile())
        return s.UsageError(QStringLiteral("no such backup file: \"%1\"").arg(file));
    TCliFlash f(s);
    if (auto bad = takeSerial(f, p))
        return *bad;
    f.In.ForceRestore = p.isSet(force);
    bool otherMacRefused = false;
    bool fileRefused = false;
    TFlashQuestions questions;
    // Whatever the operation passes in, the file chosen is always the one from the command line.
    questions.RestoreFile = [file](const QString&) { return file; };
    // The "different MAC" question: only --yes answers it with yes.
    questions.ProceedWithOtherMac = [&otherMacRefused, yesGiven = p.isSet(yes)] {
        // Records a refusal so that, if the run then does not start, the message can point the
        // user at --yes.
        otherMacRefused = !yesGiven;
        return yesGiven;
    };
    // --yes answers only the MAC question above. A file of another size, or one changed since its
    // backup was made, is no question for --yes: only --force writes it (and the core says so).
    questions.ProceedWithChangedFile = [forced = p.isSet(force)](const QString&) { return forced; };
    // The questions are set before the operation runs, because the operation asks them during
    // RestoreBackup.
    f.Ops->SetQuestions(questions);
    // Every refusal other than the MAC refusal, which the question above already records, marks
    // the file as refused, so the message can point at --force.
    QObject::connect(f.Ops, &TFlashOperations::RestoreRefused, f.Ops, [&fileRefused](TRestoreRefusal kind, const QString&) {
        if (kind != TRestoreRefusal::Mac)
            fileRefused = true;
    });

    const QString stopped = QStringLiteral("The restore was stopped part-way: the module's flash is incomplete and it may "
                                           "not start until it is written again.");
    // As in backup: a quiet first request and a check that must read the MAC; the second
    // RestoreBackup below does the writing.
    if (!f.ArmAndCheck(&TFlashOperations::RestoreBackup))
        return f.Report(f.Outcome(false), f.Fields(), stopped);
    // Built before the run for the refusal path, where nothing was written.
    QJsonObject fields = f.Fields();
    fields.insert(QStringLiteral("file"), file);
    // The progress total is the file's size in bytes.
    if (!f.Run(&TFlashOperations::RestoreBackup, QStringLiteral("restore"), QFileInfo(file).size())) {
        if (otherMacRefused)
            f.S.Out.Line(QStringLiteral("This backup file is intended for a different ESP module with different MAC "
                                        "address (give --yes to restore it anyway). Nothing was written."),
                         LightRed);
        if (fileRefused)
            f.S.Out.Line(QStringLiteral("The backup file was refused (give --force to write it anyway). Nothing was written."),
                         LightRed);
        fields.insert(QStringLiteral("written"), false);
        // Refused when either question or refusal explains why the run did not start; any other
        // reason is Failed.
        return f.Report(otherMacRefused || fileRefused ? TCliExit::Refused : TCliExit::Failed, fields, QString());
    }
    // The fields are built again after the run, so the identity and flasher error reflect the
    // restore itself.
    const bool ok = f.Status == TFlashStatus::WriteOk;
    fields = f.Fields();
    fields.insert(QStringLiteral("file"), file);
    fields.insert(QStringLiteral("written"), ok);
    return f.Report(f.Outcome(ok), fields, stopped);
}
