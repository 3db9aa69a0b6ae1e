#include "FlashOperations.h"

#include "ConsoleColors.h"
#include "FlashCommands.h"
#include "mxBuiltInItems.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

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

}

TFlashOperations::TFlashOperations(TmxStorage* storage, QObject* parent)
    : QObject(parent)
    , FStorage(storage)
{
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
        finished(result);
        emit RunFinished();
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
    clearForWrite();
    startWrite(false);
}

// A write (or restore) starts on a clean page: console, driver buttons, identity and gauge.
void TFlashOperations::clearForWrite()
{
    emit ConsoleShow();
    emit ConsoleClear();
    emit DriverButtonsChanged(false);
    resetIdentity();
    emit GaugeChanged(0);
    emit GaugeLookChanged(TFlashGaugeLook::Write);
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
        if (!FIn.UseVelmoFirmware && !QFileInfo::exists(application)) {
            say(QStringLiteral("ERROR: Firmware file \"user1.bin\" not exist!"), LightRed);
            say(QStringLiteral("(use IMPORT button or Select checkbox \"Use Velmo WiFi Firmware\")"), Silver);
            return;
        }
        if (FIn.UseVelmoFirmware) {
            // Nothing prepared is nothing to flash: say so and leave the module alone.
            if (FIn.PreparedUser1Image.isEmpty()) {
                say(QStringLiteral("ERROR! No prepared Velmo WiFi firmware image (user1) to write: choose a firmware "
                                   "version first. Nothing was written."),
                    LightRed);
                return;
            }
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
    startRun(params, {}, [this, temporaryImage, application](const TFlasherRunResult& result) {
        FRestoreMode = false;
        if (temporaryImage)
            QFile::remove(application);
        if (completed(result))
            emit StatusChanged(TFlashStatus::WriteOk);
        emit WriteEnabledChanged(true);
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
    startRun(params, {}, [this](const TFlasherRunResult& result) {
        if (completed(result))
            emit StatusChanged(TFlashStatus::WriteOk);
        emit WriteEnabledChanged(true);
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

    TFlasherRunParams params;
    params.Command = ReadFlashCommand(FIn.Port, FIn.Baud, FBackupFile);
    params.Parser = TFlasherParserKind::Read;
    const QString path = FBackupFile;
    startRun(params, [this, path] {
        emit StatusChanged(TFlashStatus::Reading);
        emit GaugeLookChanged(TFlashGaugeLook::Read);
        say(QStringLiteral("CREATE BACKUP - read FLASH and save to file:"), Silver);
        say(quoted(QFileInfo(path).fileName()), Cyan);
        say(QStringLiteral("please wait... "), Silver);
    }, [this, path](const TFlasherRunResult& result) {
        if (completed(result))
            emit StatusChanged(TFlashStatus::ReadOk);
        switch (FlasherErrorKind(FLastFlasherError)) {
        case TFlasherErrorKind::None:
            say(QStringLiteral("Backup created in folder:"), Grey);
            say(quoted(QFileInfo(path).absolutePath() + QLatin1Char('/')), Silver);
            return;
        case TFlasherErrorKind::Stopped:
            report(FlasherErrorReport(FLastFlasherError));
            return;
        default:
            say(QStringLiteral("ERROR! The backup could not be read, no backup was made."), LightRed);
            emit ShowMessage(FLastFlasherError, TDvMessageKind::FlasherError);
        }
    });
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
    if (MacFromBackupFileName(file) != FIdentity.MacAddr
        && !(FQuestions.ProceedWithOtherMac && FQuestions.ProceedWithOtherMac()))
        return;

    FBackupFile = file;
    clearForWrite();
    FRestoreMode = true;
    startWrite(true);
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
