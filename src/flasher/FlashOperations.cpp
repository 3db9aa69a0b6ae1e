#include "FlashOperations.h"

#include "AppVersion.h"
#include "BackupRecord.h"
#include "ConsoleColors.h"
#include "FlashCommands.h"
#include "mxBuiltInItems.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <algorithm>

using namespace ConsoleColor;

namespace {

QString backupFolderOf(const QString& workDir)
{
    return workDir + QStringLiteral("VELMO FIRMWARE BACKUPS");
}

QString quoted(const QString& text)
{
    return QStringLiteral("\"") + text + QStringLiteral("\"");
}

// What a backup read asks of the flasher: the whole 4 MB from address 0.
constexpr qint64 kBackupSize = 0x400000;

}

TFlashOperations::TFlashOperations(TmxStorage* storage, QObject* parent)
    : QObject(parent)
    , FStorage(storage)
{
    // The run's end decides from what the label shows, wherever it was set.
    connect(this, &TFlashOperations::StatusChanged, this, [this](TFlashStatus status) { FStatus = status; });
}

TFlashOperations::~TFlashOperations() = default;

void TFlashOperations::SetFlags(std::atomic<bool>* consoleEcho, std::atomic<bool>* appClosing)
{
    FConsoleEcho = consoleEcho;
    FAppClosing = appClosing;
}

qint64 TFlashOperations::ProcessId() const
{
    return FRun ? FRun->ProcessId() : 0;
}

TFlashInputs TFlashOperations::inputs() const
{
    return FInputProvider ? FInputProvider() : TFlashInputs();
}

// Two flashers on one port fight over it, and STOP could reach only one of them.
bool TFlashOperations::refuseWhileRunning()
{
    if (!FRun)
        return false;
    say(QStringLiteral("A flasher operation is still running: wait until it ends, or press STOP."), Orange);
    return true;
}

// The labels go back to "---"; a MAC read before no longer vouches for the module now connected.
void TFlashOperations::resetIdentity()
{
    const QString caption = FIdentity.EspInfoCaption;
    FIdentity = TFlashIdentity();
    FIdentity.EspInfoCaption = caption;
    FBackupMacFresh = false;
    FRestoreMacFresh = false;
    emit IdentityChanged(FIdentity);
}

// ---------------------------------------------------------------------------------------------
// the run and its hand-overs

void TFlashOperations::startRun(TFlasherRunParams params, std::function<void()> prepare,
                                std::function<void(const TFlasherRunResult&)> finished)
{
    params.AppClosing = FAppClosing;
    params.ConsoleEcho = FConsoleEcho;
    FGaugeResetAtEnd = false;
    FFlasherVersion.clear();
    FRegions.clear();
    auto* run = new TFlasherRun(params);
    FRun = run;
    connect(run, &TFlasherRun::Prepare, this, [this, prepare] {
        if (prepare)
            prepare();
        emit BusyCursorChanged(true);
    }, Qt::BlockingQueuedConnection);
    connect(run, &TFlasherRun::Output, this, [this](const TFlasherOutput& out) { applyOutput(out); },
            Qt::BlockingQueuedConnection);
    connect(run, &TFlasherRun::EndOfRun, this, [this] { endOfRun(); }, Qt::BlockingQueuedConnection);
    connect(run, &TFlasherRun::Finished, this, [this, finished](const TFlasherRunResult& result) {
        FRun = nullptr;
        FLastFlasherError = result.LastFlasherError;
        // A region that does not hold what was written fails the run, whatever the exit code.
        for (const TFlashRegion& region : std::as_const(FRegions)) {
            if (FLastFlasherError.isEmpty() && region.Check == TFlashRegionCheck::Mismatch)
                FLastFlasherError = QStringLiteral("The flash at 0x%1 does not hold what was written (hash mismatch).")
                                        .arg(region.Address, 8, 16, QLatin1Char('0'));
        }
        finished(result);
        // A step that went on with another run (the backup before a write) ends with that one.
        if (!FRun) {
            afterRun(result);
            FOperation = TOperation::Other;
            FExpectedRegions = 0;
            emit RunFinished();
        }
    }, Qt::BlockingQueuedConnection);
    run->Start();
}

void TFlashOperations::applyOutput(const TFlasherOutput& out)
{
    bool identity = false;
    auto take = [&identity](QString& mine, const std::optional<QString>& theirs) {
        if (theirs) {
            mine = *theirs;
            identity = true;
        }
    };
    take(FIdentity.EspInfoCaption, out.EspInfoCaption);
    take(FIdentity.Chip, out.Chip);
    take(FIdentity.FlashSize, out.FlashSize);
    take(FIdentity.Features, out.Features);
    take(FIdentity.FeaturesHint, out.FeaturesHint);
    take(FIdentity.Crystal, out.Crystal);
    take(FIdentity.MacAddr, out.MacAddr);
    if (out.FlasherVersion)
        FFlasherVersion = *out.FlasherVersion;
    if (identity)
        emit IdentityChanged(FIdentity);
    if (out.MacFresh) {
        if (FBackupArmed)
            FBackupMacFresh = true;
        if (FRestoreArmed)
            FRestoreMacFresh = true;
    }
    if (out.GaugePosition)
        emit GaugeChanged(*out.GaugePosition);
    for (const TFlasherConsoleLine& line : out.Console)
        say(line.Text, line.Color, line.CRLF);
    takeRegions(out.Regions);
}

// One console line per written region: where, how much, and whether the flasher verified it.
void TFlashOperations::takeRegions(const QList<TFlashRegion>& regions)
{
    for (const TFlashRegion& region : regions) {
        FRegions.append(region);
        const QString where = QStringLiteral("Written at 0x%1, %2 bytes: ")
                                  .arg(region.Address, 8, 16, QLatin1Char('0'))
                                  .arg(region.Size);
        switch (region.Check) {
        case TFlashRegionCheck::Verified:
            say(where + QStringLiteral("verified"), Green);
            break;
        case TFlashRegionCheck::NotVerified:
            say(where + QStringLiteral("not verified"), Orange);
            break;
        case TFlashRegionCheck::Mismatch:
            say(where + QStringLiteral("hash mismatch, the flash does not hold the file"), LightRed);
            break;
        }
    }
}

// Files of the write that the flasher did not report written and verified.
int TFlashOperations::unverifiedRegions() const
{
    const auto verified = std::count_if(FRegions.cbegin(), FRegions.cend(), [](const TFlashRegion& r) {
        return r.Check == TFlashRegionCheck::Verified;
    });
    return qMax(0, FExpectedRegions - int(verified));
}

// A write without an error of its own that the flasher did not verify in full says so, and is no
// success. Returns true when it did.
bool TFlashOperations::sayUnverified()
{
    const int missing = unverifiedRegions();
    if (!FLastFlasherError.isEmpty() || missing == 0)
        return false;
    say(QStringLiteral("Written, but not verified: the flasher checked %1 of %2 regions. The module may not hold "
                       "what was sent; write it again.")
            .arg(FExpectedRegions - missing)
            .arg(FExpectedRegions),
        Orange);
    return true;
}

// What every run's end says beyond the operation's own report: after a STOP the label no longer
// claims work, and a long operation tells the desktop how it ended.
void TFlashOperations::afterRun(const TFlasherRunResult& result)
{
    const bool writes = FOperation == TOperation::Write || FOperation == TOperation::Restore
                        || FOperation == TOperation::Activate;
    if (result.StoppedByUser && writes) {
        say(QStringLiteral("The module's flash may be incomplete: write it again before you use the module."), Yellow);
        emit StatusChanged(TFlashStatus::WriteStopped);
    } else if (result.StoppedByUser && FOperation == TOperation::Backup) {
        emit StatusChanged(TFlashStatus::ReadStopped);
    }

    QString name;
    switch (FOperation) {
    case TOperation::Write: name = QStringLiteral("WRITE"); break;
    case TOperation::Restore: name = QStringLiteral("Restore"); break;
    case TOperation::Backup: name = QStringLiteral("Backup"); break;
    case TOperation::Activate:
    case TOperation::Other: return;
    }
    if (result.StoppedByUser) {
        emit LongWorkEnded(name + QStringLiteral(" stopped"),
                           writes ? QStringLiteral("Stopped by the user: the module's flash may be incomplete.")
                                  : QStringLiteral("Stopped by the user: no backup was made."));
    } else if (!FLastFlasherError.isEmpty()) {
        const QString head = FlasherErrorHead(FLastFlasherError).section(u'\n', 0, 0).trimmed();
        emit LongWorkEnded(name + QStringLiteral(" failed"), head.left(200));
    } else if (writes && unverifiedRegions() > 0) {
        emit LongWorkEnded(name + QStringLiteral(" not verified"),
                           QStringLiteral("The flasher checked %1 of %2 regions.")
                               .arg(FExpectedRegions - unverifiedRegions())
                               .arg(FExpectedRegions));
    } else if (writes) {
        emit LongWorkEnded(name + QStringLiteral(" OK"), QStringLiteral("The module's flash was written and verified."));
    } else {
        emit LongWorkEnded(name + QStringLiteral(" OK"),
                           QStringLiteral("Saved as \"") + QFileInfo(FBackupFile).fileName() + QStringLiteral("\"."));
    }
}

void TFlashOperations::endOfRun()
{
    emit BusyCursorChanged(false);
    emit BusyBarChanged(false);
    emit ConsoleScrollToEnd();
    QFile::remove(FIn.TempDir + QString::fromUtf8(BuiltInItem::FirmwareImage));
    // With the service buttons on show the gauge starts over, so no "OK" follows this run.
    FGaugeResetAtEnd = FServiceButtonsShown;
    if (!FServiceButtonsShown)
        return;
    emit GaugeChanged(0);
    emit GaugeLookChanged(TFlashGaugeLook::Write);
    if (!FIn.ServiceMarker && !FEraseJustRan) {
        FServiceButtonsShown = false;
        emit ServiceButtonsHidden();
        emit BusyBarLookChanged(TFlashBusyBarLook::Idle);
    }
}

void TFlashOperations::report(const TFlasherReport& r)
{
    for (const TFlasherConsoleLine& line : r.Lines)
        say(line.Text, line.Color, line.CRLF);
    switch (r.Kind) {
    case TFlasherErrorKind::SerialException:
    case TFlasherErrorKind::Other:
        emit DriverButtonsChanged(true);
        emit PythonLinkChanged(false);
        break;
    case TFlasherErrorKind::FlasherMissing:
        emit DriverButtonsChanged(false);
        emit PythonLinkChanged(true);
        break;
    case TFlasherErrorKind::PermissionDenied:
        emit DriverButtonsChanged(false);
        break;
    case TFlasherErrorKind::Stopped:
    case TFlasherErrorKind::None:
        break;
    }
}

// The "OK" status: the flasher reached 100 % without an error, and the end of the run did not
// start the gauge over (it does while the service buttons are on show).
bool TFlashOperations::completed(const TFlasherRunResult& result) const
{
    return result.ReachedEnd && FLastFlasherError.isEmpty() && !FGaugeResetAtEnd;
}

// ERA and ACT: success only when the run had no error; a failure is said plainly, then boxed.
void TFlashOperations::reportOutcome(const QString& operation)
{
    switch (FlasherErrorKind(FLastFlasherError)) {
    case TFlasherErrorKind::None:
        say(operation + QStringLiteral(" - succesfull "), Green);
        return;
    case TFlasherErrorKind::Stopped:
        report(FlasherErrorReport(FLastFlasherError));
        return;
    default:
        say(operation + QStringLiteral(" - failed "), LightRed);
        emit ShowMessage(FLastFlasherError, TDvMessageKind::FlasherError);
    }
}

// ---------------------------------------------------------------------------------------------
// the operations

void TFlashOperations::CheckEsp()
{
    if (refuseWhileRunning())
        return;
    FIn = inputs();
    emit DriverButtonsChanged(false);
    emit ConsoleClear();
    resetIdentity();
    say(QStringLiteral("Checking the microcontroller on port ") + FIn.Port + QStringLiteral(", wait... "), Cyan);

    TFlasherRunParams params;
    params.Command = FlashIdCommand(FIn.Port);
    params.Interpreter = QStringLiteral("cmd /c");
    startRun(params, [this] {
        emit BusyBarLookChanged(TFlashBusyBarLook::Check);
        emit BusyBarChanged(true);
        emit WiFiStartEnabledChanged(false);
    }, [this](const TFlasherRunResult&) {
        emit WiFiStartEnabledChanged(true);
        report(CheckEspReport(FLastFlasherError));
    });
}

void TFlashOperations::Write()
{
    if (refuseWhileRunning())
        return;
    FIn = inputs();
    if (!FIn.BackupBeforeWrite) {
        clearForWrite();
        startWrite(false);
        return;
    }
    // The backup first, on the page as the check left it (its flash size goes into the record);
    // the write follows only when the backup is complete with its record.
    emit ConsoleShow();
    emit ConsoleClear();
    emit DriverButtonsChanged(false);
    if (!writeSourceReady())
        return;
    emit WriteEnabledChanged(false);
    say(QStringLiteral("BACKUP BEFORE WRITE - read FLASH, please wait... "), Silver);
    startBackupRead([this]() -> QString {
        if (!FIdentity.MacKnown())
            return QString();
        const QString mac = QString(FIdentity.MacAddr).remove(QLatin1Char(':'));
        return backupFolderOf(FIn.WorkDir) + QLatin1Char('/')
               + BackupFileName(mac, QDateTime::currentDateTime(), true, QString());
    }, [this](bool ok) {
        if (!ok) {
            say(QStringLiteral("ERROR! The backup before the write failed: nothing was written."), LightRed);
            emit WriteEnabledChanged(true);
            return;
        }
        resetForWrite();
        startWrite(false);
        if (!FRun)
            emit WriteEnabledChanged(true);
    });
}

// A write (or restore) starts on a clean page: console, driver buttons, identity and gauge.
void TFlashOperations::clearForWrite()
{
    emit ConsoleShow();
    emit ConsoleClear();
    emit DriverButtonsChanged(false);
    resetForWrite();
}

void TFlashOperations::resetForWrite()
{
    resetIdentity();
    emit GaugeChanged(0);
    emit GaugeLookChanged(TFlashGaugeLook::Write);
}

// WRITE has something to flash: the developer's user1.bin, or a prepared catalogue image.
bool TFlashOperations::writeSourceReady()
{
    if (!FIn.UseVelmoFirmware && !QFileInfo::exists(FIn.FwDir + QStringLiteral("user1.bin"))) {
        say(QStringLiteral("ERROR: Firmware file \"user1.bin\" not exist!"), LightRed);
        say(QStringLiteral("(use IMPORT button or Select checkbox \"Use Velmo WiFi Firmware\")"), Silver);
        return false;
    }
    // Nothing prepared is nothing to flash: say so and leave the module alone.
    if (FIn.UseVelmoFirmware && FIn.PreparedUser1Image.isEmpty()) {
        say(QStringLiteral("ERROR! No prepared Velmo WiFi firmware image (user1) to write: choose a firmware "
                           "version first. Nothing was written."),
            LightRed);
        return false;
    }
    return true;
}

// The flasher's input files go to TempDir before every write; a file this build does not carry
// is named, and nothing is flashed.
bool TFlashOperations::writeFlasherInputFiles()
{
    const QString error = FStorage ? WriteFlasherInputFiles(*FStorage, FIn.TempDir)
                                   : QStringLiteral("The program's stored files are not available.");
    if (error.isEmpty())
        return true;
    say(QStringLiteral("ERROR! ") + error, LightRed);
    emit ShowMessage(error, TDvMessageKind::Error);
    return false;
}

void TFlashOperations::startWrite(bool restore)
{
    QString application = FIn.FwDir + QStringLiteral("user1.bin");
    bool temporaryImage = false;
    if (!restore) {
        if (!writeSourceReady())
            return;
        if (FIn.UseVelmoFirmware) {
            QSaveFile image(FIn.PreparedImagePath);
            if (FIn.PreparedImagePath.isEmpty() || !image.open(QIODevice::WriteOnly)
                || image.write(FIn.PreparedUser1Image) != FIn.PreparedUser1Image.size() || !image.commit()) {
                say(QStringLiteral("ERROR! Cannot write \"") + FIn.PreparedImagePath + QStringLiteral("\": ")
                        + image.errorString(),
                    LightRed);
                return;
            }
            application = FIn.PreparedImagePath;
            temporaryImage = true;
            const QString name = QStringLiteral("user1_(ver:") + FIn.SelectedFirmwareVersion + QStringLiteral(")_.sbin");
            say(QStringLiteral("Writing FLASH from ") + quoted(name) + QStringLiteral(", please wait... "), Cyan);
            emit FileToUploadChanged(QStringLiteral("File to upload: ") + name);
        } else {
            say(QStringLiteral("Writing FLASH from developer \"user1.bin\", please wait... "), Cyan);
        }
    }
    if (!writeFlasherInputFiles()) {
        FRestoreMode = false;
        if (temporaryImage)
            QFile::remove(application);
        return;
    }
    emit WriteEnabledChanged(false);

    const TWriteMode mode = restore ? TWriteMode::Restore : (FIn.OnlyUser1 ? TWriteMode::OnlyUser1 : TWriteMode::Full);
    if (restore) {
        say(QStringLiteral("RESTORE BACKUP - write FLASH from file:"), Silver);
        say(quoted(QFileInfo(FBackupFile).fileName()), Cyan);
        say(QStringLiteral("please wait... "), Silver);
    }
    emit StatusChanged(TFlashStatus::Writing);

    TFlasherRunParams params;
    params.Command = WriteFlashCommand(FIn.Port, FIn.Baud, mode, FlashSetFilesIn(FIn.TempDir, application), FBackupFile);
    FOperation = restore ? TOperation::Restore : TOperation::Write;
    FExpectedRegions = WrittenFileCount(mode);
    startRun(params, {}, [this, temporaryImage, application](const TFlasherRunResult& result) {
        FRestoreMode = false;
        if (temporaryImage)
            QFile::remove(application);
        const bool unverified = FLastFlasherError.isEmpty() && unverifiedRegions() > 0;
        if (completed(result))
            emit StatusChanged(unverified ? TFlashStatus::WriteNotVerified : TFlashStatus::WriteOk);
        emit WriteEnabledChanged(true);
        if (!sayUnverified())
            report(WriteFlashReport(FLastFlasherError));
    });
}

void TFlashOperations::Erase()
{
    if (refuseWhileRunning())
        return;
    FIn = inputs();
    if (FConsoleEcho)
        *FConsoleEcho = false;
    emit ConsoleClear();
    FEraseJustRan = true;
    emit BusyBarLookChanged(TFlashBusyBarLook::Erase);
    say(QStringLiteral("ERASE Chip ESP8266ex, wait... "), LightRed);

    TFlasherRunParams params;
    params.Command = EraseFlashCommand(FIn.Port);
    startRun(params, [this] { emit BusyBarChanged(true); },
             [this](const TFlasherRunResult&) { reportOutcome(QStringLiteral("ERASE Chip ESP8266ex")); });
}

void TFlashOperations::Activate()
{
    if (refuseWhileRunning())
        return;
    FIn = inputs();
    if (FConsoleEcho)
        *FConsoleEcho = false;
    emit GaugeChanged(0);
    emit GaugeLookChanged(TFlashGaugeLook::Activate);
    FEraseJustRan = false;
    say(QStringLiteral("ACTIVATE Chip ESP8266ex, wait... "), Yellow);

    if (!writeFlasherInputFiles())
        return;
    emit WriteEnabledChanged(false);
    emit StatusChanged(TFlashStatus::Hidden);
    const QString image = FIn.TempDir + QString::fromUtf8(BuiltInItem::FirmwareImage);
    const QString error = WriteStoredItem(*FStorage, QString::fromUtf8(BuiltInItem::FirmwareImage), image);
    if (!error.isEmpty() || !QFileInfo::exists(image)) {
        say(QStringLiteral("ERROR! ") + error, LightRed);
        emit ShowMessage(QStringLiteral("Activation error - file not found"), TDvMessageKind::Error);
        emit WriteEnabledChanged(true);
        return;
    }
    TFlasherRunParams params;
    params.Command = WriteFlashCommand(FIn.Port, FIn.Baud, TWriteMode::Full, FlashSetFilesIn(FIn.TempDir, image));
    FOperation = TOperation::Activate;
    FExpectedRegions = WrittenFileCount(TWriteMode::Full);
    startRun(params, {}, [this](const TFlasherRunResult& result) {
        const bool unverified = FLastFlasherError.isEmpty() && unverifiedRegions() > 0;
        if (completed(result))
            emit StatusChanged(unverified ? TFlashStatus::WriteNotVerified : TFlashStatus::WriteOk);
        emit WriteEnabledChanged(true);
        if (!sayUnverified())
            reportOutcome(QStringLiteral("ACTIVATE Chip ESP8266ex"));
    });
}

// ---------------------------------------------------------------------------------------------
// backup and restore

// A backup or restore request arms itself; it goes ahead only once a "MAC:" line was read after
// it was armed (a check run after the first request), and then starts over. A MAC that is no
// longer known (a later write reset it) is no MAC to name or compare a backup by.
bool TFlashOperations::takeFreshMac(bool& armed, bool& fresh)
{
    armed = true;
    if (!fresh || !FIdentity.MacKnown()) {
        fresh = false;
        emit ShowMessage(QStringLiteral("You have start Check ESP first!"), TDvMessageKind::Error);
        return false;
    }
    armed = false;
    fresh = false;
    return true;
}

void TFlashOperations::CreateBackup()
{
    if (refuseWhileRunning())
        return;
    FIn = inputs();
    if (!takeFreshMac(FBackupArmed, FBackupMacFresh))
        return;

    const QString mac = QString(FIdentity.MacAddr).remove(QLatin1Char(':'));
    const QString folder = FIn.BackupFolder.isEmpty() ? backupFolderOf(FIn.WorkDir) : FIn.BackupFolder;
    if (!QFileInfo::exists(folder))
        QDir().mkdir(folder);
    QString suffix;
    if (FIn.AddCustomSuffix) {
        if (const std::optional<QString> answer = FQuestions.CustomSuffix ? FQuestions.CustomSuffix() : std::nullopt)
            suffix = *answer;
        if (!BackupSuffixAllowed(suffix)) {
            // The suffix becomes part of the file name, never a way into another folder.
            emit ShowMessage(QStringLiteral("The suffix \"") + suffix
                                 + QStringLiteral("\" cannot be used: a file name may not contain \"/\"."),
                             TDvMessageKind::Error);
            FBackupArmed = true;
            FBackupMacFresh = true;
            return;
        }
    }
    FBackupFile = folder + QLatin1Char('/') + BackupFileName(mac, QDateTime::currentDateTime(), FIn.AddDateTime, suffix);
    const QString path = FBackupFile;
    say(QStringLiteral("CREATE BACKUP - read FLASH and save to file:"), Silver);
    say(quoted(QFileInfo(path).fileName()), Cyan);
    say(QStringLiteral("please wait... "), Silver);
    startBackupRead([path] { return path; }, {});
}

// The flasher reads into a temporary file beside the backups; only a complete read becomes the
// backup, moved into place together with its record. A read that failed or was stopped leaves
// neither (and an earlier backup of the same name stays as it was). finalPath names the backup
// once the read is done (the MAC the read printed may name it); empty: no name, no backup.
void TFlashOperations::startBackupRead(std::function<QString()> finalPath, std::function<void(bool ok)> then)
{
    const QString folder = backupFolderOf(FIn.WorkDir);
    if (!QFileInfo::exists(folder))
        QDir().mkdir(folder);
    QTemporaryFile part(folder + QStringLiteral("/Backup_XXXXXX.bin.part"));
    part.setAutoRemove(false);
    if (!part.open()) {
        const QString error = QStringLiteral("Cannot create a file in the backup folder \"%1\": %2").arg(folder, part.errorString());
        say(QStringLiteral("ERROR! ") + error, LightRed);
        emit ShowMessage(error, TDvMessageKind::Error);
        if (then)
            then(false);
        return;
    }
    const QString partPath = part.fileName();
    part.close();
    const QString macBefore = FIdentity.MacAddr;

    TFlasherRunParams params;
    params.Command = ReadFlashCommand(FIn.Port, FIn.Baud, partPath);
    params.Parser = TFlasherParserKind::Read;
    FOperation = TOperation::Backup;
    startRun(params, [this] {
        emit StatusChanged(TFlashStatus::Reading);
        emit GaugeLookChanged(TFlashGaugeLook::Read);
    }, [this, partPath, finalPath, macBefore, then](const TFlasherRunResult& result) {
        QString error;
        QString path;
        const TFlasherErrorKind kind = FlasherErrorKind(FLastFlasherError);
        if (kind == TFlasherErrorKind::None) {
            path = finalPath();
            error = path.isEmpty() ? QStringLiteral("The flasher did not tell the module's MAC address, so the backup "
                                                    "cannot be named after it.")
                                   : finishBackup(partPath, path, macBefore);
        }
        QFile::remove(partPath);
        if (kind == TFlasherErrorKind::Stopped) {
            report(FlasherErrorReport(FLastFlasherError));
        } else if (kind != TFlasherErrorKind::None || !error.isEmpty()) {
            say(QStringLiteral("ERROR! The backup could not be read, no backup was made."), LightRed);
            if (!error.isEmpty())
                say(error, LightRed);
            emit ShowMessage(error.isEmpty() ? FLastFlasherError : error,
                             error.isEmpty() ? TDvMessageKind::FlasherError : TDvMessageKind::Error);
        } else {
            if (completed(result))
                emit StatusChanged(TFlashStatus::ReadOk);
            say(QStringLiteral("Backup created in folder:"), Grey);
            say(quoted(QFileInfo(path).absolutePath() + QLatin1Char('/')), Silver);
            emit BackupCreated(path, TBackupRecord::PathFor(path));
        }
        if (then)
            then(kind == TFlasherErrorKind::None && error.isEmpty());
    });
}

// The read is complete: check it, write its record, move it into place. Returns an empty text,
// or why there is no backup.
QString TFlashOperations::finishBackup(const QString& partPath, const QString& finalPath, const QString& macBefore)
{
    const qint64 size = QFileInfo(partPath).size();
    if (size != kBackupSize)
        return QStringLiteral("The flasher delivered %1 bytes instead of %2.").arg(size).arg(kBackupSize);
    TBackupRecord record;
    QString error;
    record.Sha256 = BackupFileSha256(partPath, &error);
    if (record.Sha256.isEmpty())
        return QStringLiteral("Cannot read the flash just read back (\"%1\"): %2").arg(partPath, error);
    record.FileSize = size;
    record.MacAddr = FIdentity.MacAddr;
    record.Chip = FIdentity.Chip;
    record.Features = FIdentity.Features;
    record.Crystal = FIdentity.Crystal;
    // The read does not print the flash size: the check's stands only for the same module.
    record.FlashSize = FIdentity.MacAddr == macBefore ? FIdentity.FlashSize : QStringLiteral("---");
    record.Created = TBackupRecord::Timestamp(QDateTime::currentDateTime());
    record.ProgramVersion = AppVersion::Full();
    record.FlasherVersion = FFlasherVersion;
    record.Port = FIn.Port;

    // The record first: should the image not get into place, the record goes again, and an
    // earlier backup of this name keeps its image.
    const QString recordPath = TBackupRecord::PathFor(finalPath);
    error = record.Write(recordPath);
    if (!error.isEmpty())
        return error;
    if (std::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(finalPath).constData()) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(recordPath);
        return QStringLiteral("Cannot put the backup in place as \"%1\": %2").arg(finalPath, why);
    }
    return QString();
}

void TFlashOperations::RestoreBackup()
{
    if (refuseWhileRunning())
        return;
    FIn = inputs();
    if (!takeFreshMac(FRestoreArmed, FRestoreMacFresh))
        return;

    const QString file = FQuestions.RestoreFile ? FQuestions.RestoreFile(backupFolderOf(FIn.WorkDir)) : QString();
    if (file.isEmpty())
        return;
    emit RestoreFolderChosen(QFileInfo(file).absolutePath() + QLatin1Char('/'));
    if (!restoreChecksPass(file))
        return;

    FBackupFile = file;
    clearForWrite();
    FRestoreMode = true;
    startWrite(true);
}

// Before a restore writes anything: the file must be as big as the module's flash (as the check
// read it) and, when it has a record, unchanged since the backup; the record's MAC (else the one
// in the file name) must be the module's. A backup without a record is checked for its size only.
bool TFlashOperations::restoreChecksPass(const QString& file)
{
    const QString name = QFileInfo(file).fileName();
    const qint64 size = QFileInfo(file).size();
    const std::optional<qint64> flash = FlashSizeBytes(FIdentity.FlashSize);
    if (!flash) {
        if (!refuseRestore(TRestoreRefusal::Size,
                           QStringLiteral("The module's flash size is not known (\"%1\"), so the file "
                                          "\"%2\" (%3 bytes) cannot be checked against it. Run Check ESP first.")
                               .arg(FIdentity.FlashSize, name)
                               .arg(size),
                           true))
            return false;
    } else if (size != *flash) {
        if (!refuseRestore(TRestoreRefusal::Size,
                           QStringLiteral("The file \"%1\" is %2 bytes, the module's flash is %3 bytes "
                                          "(%4). A file of another size would leave the module with a mixed flash.")
                               .arg(name)
                               .arg(size)
                               .arg(*flash)
                               .arg(FIdentity.FlashSize),
                           true))
            return false;
    }

    QString mac = MacFromBackupFileName(file);
    const TBackupRecord::TReadResult record = TBackupRecord::ReadFor(file);
    QString changed;
    if (record.State == TBackupRecord::TReadState::Broken) {
        changed = record.Error;
    } else if (record.State == TBackupRecord::TReadState::Valid) {
        mac = record.Record.MacAddr;
        QString error;
        const QString sha = BackupFileSha256(file, &error);
        if (sha.isEmpty())
            changed = QStringLiteral("The file \"%1\" cannot be read: %2").arg(name, error);
        else if (sha != record.Record.Sha256 || size != record.Record.FileSize)
            changed = QStringLiteral("The file has changed since the backup was made: \"%1\" no longer matches "
                                     "its backup record (SHA-256 and size).")
                          .arg(name);
    }
    if (!changed.isEmpty()) {
        if (FIn.ForceRestore)
            refuseRestore(TRestoreRefusal::Checksum, changed, false); // says it was forced
        else if (!(FQuestions.ProceedWithChangedFile
                   && FQuestions.ProceedWithChangedFile(changed + QStringLiteral("\n\nWrite it to the module anyway?"))))
            return refuseRestore(TRestoreRefusal::Checksum, changed, false);
    }

    if (mac != FIdentity.MacAddr && !(FQuestions.ProceedWithOtherMac && FQuestions.ProceedWithOtherMac()))
        return refuseRestore(TRestoreRefusal::Mac,
                             QStringLiteral("The file was made for the module %1, this module is %2.")
                                 .arg(mac.isEmpty() ? QStringLiteral("(unknown)") : mac, FIdentity.MacAddr),
                             false);
    return true;
}

// A refusal is said in the console (and in a box unless the user has just answered one); only an
// explicit force goes past a size or checksum refusal, and it is said too. Returns true when the
// restore goes on (forced).
bool TFlashOperations::refuseRestore(TRestoreRefusal kind, const QString& text, bool box)
{
    if (FIn.ForceRestore && kind != TRestoreRefusal::Mac) {
        say(QStringLiteral("RESTORE forced: ") + text, Orange);
        return true;
    }
    const QString line = QStringLiteral("RESTORE refused: ") + text + QStringLiteral(" Nothing was written.");
    say(line, LightRed);
    if (box)
        emit ShowMessage(line, TDvMessageKind::Error);
    emit RestoreRefused(kind, text);
    return false;
}

// ---------------------------------------------------------------------------------------------
// stopping

void TFlashOperations::Stop()
{
    if (FRun)
        FRun->RequestStop();
}

void TFlashOperations::Shutdown()
{
    if (FAppClosing)
        *FAppClosing = true;
    if (FRun)
        TCommandRunner::Terminate(FRun->ProcessId());
}
