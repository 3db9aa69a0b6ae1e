#pragma once
// TFlashOperations: the " RS232" page's flash operations — Check ESP, WRITE (also the restore's
// write and the catalogue image), ERA, ACT, STOP, backup and restore. It decides everything: which
// operation may run now (one flasher at a time), what goes to the flasher, what a backup is
// called, whether a MAC is fresh enough, and what counts as success. Each operation copies its
// inputs once when it starts (TFlashInputs); the flasher runs in a TFlasherRun whose hand-overs
// are served here, on the GUI thread, before the next chunk is read.
//
// The window owns one, calls it from its handlers, answers its questions (TFlashQuestions) and
// maps the signals below to widgets; it never reads a widget back to decide anything.
#include "DvMessageKind.h"
#include "FlasherOutputParser.h"
#include "FlasherReport.h"
#include "FlasherRun.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>

// 24-bit RGB, the same type as the GUI's QRgb (a core library does not see the GUI headers).
using QRgb = unsigned int;

class TmxStorage;

// What the page's widgets and the program-wide state hold when an operation starts.
struct TFlashInputs {
    QString Port;                      // cbUploadPort
    QString Baud;                      // cbBaud
    bool OnlyUser1 = false;            // cbxOnlyUser1
    bool UseVelmoFirmware = false;     // cbxUseVelmoFirmware
    QByteArray PreparedUser1Image;     // the catalogue's user1 image
    QString SelectedFirmwareVersion;
    QString PreparedImagePath;         // where the catalogue image is written for the flasher
    QString FwDir;                     // ends with "/"
    QString TempDir;                   // ends with "/"
    QString WorkDir;                   // ends with "/"
    bool AddDateTime = false;          // cbxAddDateTime
    bool AddCustomSuffix = false;      // cbxAddCustomSuffix
    QString BackupFolder;              // where a backup goes; empty: WorkDir's backup folder
    bool ServiceMarker = false;        // bsecuref: they stay on show
    bool BackupBeforeWrite = false;    // cbxBackupBeforeWrite: WRITE reads a dated backup first
    // A restore goes past a size or checksum refusal (the console says it was forced). Distinct
    // from the answer to the "different MAC" question, which never overrides those two.
    bool ForceRestore = false;
};

// Why a restore wrote nothing.
enum class TRestoreRefusal {
    Size,     // the file's size is not the module's flash size (or that size is not known)
    Checksum, // the file no longer matches its backup record (or the record cannot be used)
    Mac       // the file was made for another module and the user said No
};

// The chip identity of the " ESP Info " group.
struct TFlashIdentity {
    QString Chip = QStringLiteral("---");
    QString Features = QStringLiteral("---");
    QString FeaturesHint = QStringLiteral(" --- ");
    QString Crystal = QStringLiteral("---");
    QString FlashSize = QStringLiteral("---");
    QString MacAddr = QStringLiteral("---");
    QString EspInfoCaption;            // empty: the group keeps its caption
    // A MAC was read since the labels were last reset.
    bool MacKnown() const { return !MacAddr.isEmpty() && MacAddr != QStringLiteral("---"); }
};

// lbStatusOK. After a STOP it no longer claims work: a stopped write (or restore, or activation)
// may have left the flash incomplete, a stopped read made no backup. A write the flasher did not
// verify region by region is no "WRITE OK".
enum class TFlashStatus { Hidden, Writing, WriteOk, Reading, ReadOk, WriteStopped, ReadStopped, WriteNotVerified };
// DvGauge1's colours: a write (green on white, percentage shown), the activation (red on black,
// no percentage), a read (cyan on white).
enum class TFlashGaugeLook { Write, Activate, Read };
// The busy bar pbar: a check, an erase, back to the colour of a check after the service buttons go.
enum class TFlashBusyBarLook { Check, Erase, Idle };

// Questions only the user can answer; the window asks them, tests answer them directly.
struct TFlashQuestions {
    std::function<std::optional<QString>()> CustomSuffix;              // nullopt: cancelled
    std::function<QString(const QString& defaultFolder)> RestoreFile; // empty: cancelled
    std::function<bool()> ProceedWithOtherMac;                         // the "different MAC" question
    // "the file has changed since the backup was made": the text to ask; true goes on (default No)
    std::function<bool(const QString& text)> ProceedWithChangedFile;
};

class TFlashOperations : public QObject
{
    Q_OBJECT
public:
    explicit TFlashOperations(TmxStorage* storage, QObject* parent = nullptr);
    ~TFlashOperations() override;

    void SetInputProvider(std::function<TFlashInputs()> provider) { FInputProvider = std::move(provider); }
    void SetQuestions(TFlashQuestions questions) { FQuestions = std::move(questions); }
    // ACT and ERA were put on show (the service marker); a run's end may take them away again.
    void SetServiceButtonsShown(bool shown) { FServiceButtonsShown = shown; }
    bool ServiceButtonsShown() const { return FServiceButtonsShown; }
    // The raw-output switch (read by the worker per chunk; ERA and ACT switch it off) and the
    // program's shutting down (ends a running flasher).
    void SetFlags(std::atomic<bool>* consoleEcho, std::atomic<bool>* appClosing);

    void CheckEsp();       // "Check ESP"
    void Write();          // WRITE
    void Erase();          // ERA
    void Activate();       // ACT
    void CreateBackup();   // "CREATE Firmware BACKUP (Read FLASH)"
    void RestoreBackup();  // "RESTORE Firmware BACKUP (Write FLASH)"
    void Stop();           // STOP: ends our flasher, nothing else
    // The program is closing: a running flasher ends now.
    void Shutdown();

    bool Running() const { return FRun != nullptr; }
    qint64 ProcessId() const;
    QString LastFlasherError() const { return FLastFlasherError; }
    const TFlashIdentity& Identity() const { return FIdentity; }
    bool RestoreMode() const { return FRestoreMode; }
    bool BackupArmed() const { return FBackupArmed; }
    bool BackupMacFresh() const { return FBackupMacFresh; }
    // The backup being written, or the file being restored.
    QString BackupFile() const { return FBackupFile; }

signals:
    void ConsoleText(const QString& text, QRgb color, bool crlf);
    void ConsoleClear();
    void ConsoleShow();
    void ConsoleScrollToEnd();
    void ShowMessage(const QString& text, TDvMessageKind kind);
    void IdentityChanged(const TFlashIdentity& identity);
    void GaugeChanged(int position);
    void GaugeLookChanged(TFlashGaugeLook look);
    void StatusChanged(TFlashStatus status);
    void BusyBarChanged(bool shown);
    void BusyBarLookChanged(TFlashBusyBarLook look);
    void BusyCursorChanged(bool busy);
    void WriteEnabledChanged(bool enabled);      // btnStartUpload
    void WiFiStartEnabledChanged(bool enabled);  // btnWiFiStart, off during a check
    void DriverButtonsChanged(bool shown);
    void PythonLinkChanged(bool shown);
    void ServiceButtonsHidden();                 // ACT and ERA go
    void FileToUploadChanged(const QString& text);  // status panel 1
    void RestoreFolderChosen(const QString& folder); // "restore_dir", ends with "/"
    void RestoreRefused(TRestoreRefusal kind, const QString& text); // nothing was written
    void BackupCreated(const QString& image, const QString& record); // both complete, in place
    void RunFinished();                          // after the operation has reported
    // A long operation (WRITE, backup, restore) has ended: a short title ("WRITE OK", "Backup
    // failed", ...) and a sentence saying how.
    void LongWorkEnded(const QString& title, const QString& outcome);

private:
    bool refuseWhileRunning();
    TFlashInputs inputs() const;
    void resetIdentity();
    void clearForWrite();
    void resetForWrite();
    bool writeSourceReady();
    void startWrite(bool restore);
    void startBackupRead(std::function<QString()> finalPath, std::function<void(bool ok)> then);
    QString finishBackup(const QString& partPath, const QString& finalPath, const QString& macBefore);
    bool restoreChecksPass(const QString& file);
    bool refuseRestore(TRestoreRefusal kind, const QString& text, bool box);
    bool writeFlasherInputFiles();
    bool takeFreshMac(bool& armed, bool& fresh);
    void startRun(TFlasherRunParams params, std::function<void()> prepare,
                  std::function<void(const TFlasherRunResult&)> finished);
    void applyOutput(const TFlasherOutput& out);
    void endOfRun();
    bool completed(const TFlasherRunResult& result) const;
    void report(const TFlasherReport& report);
    void reportOutcome(const QString& operation);
    void say(const QString& text, QRgb color, bool crlf = true) { emit ConsoleText(text, color, crlf); }
    void takeRegions(const QList<TFlashRegion>& regions);
    int unverifiedRegions() const;
    bool sayUnverified();
    void afterRun(const TFlasherRunResult& result);

    TmxStorage* FStorage;
    std::function<TFlashInputs()> FInputProvider;
    TFlashQuestions FQuestions;
    std::atomic<bool>* FConsoleEcho = nullptr;
    std::atomic<bool>* FAppClosing = nullptr;

    TFlashInputs FIn;             // the running (or last) operation's inputs
    TFlasherRun* FRun = nullptr;  // the one flasher run allowed at a time
    TFlashIdentity FIdentity;
    QString FLastFlasherError;
    QString FBackupFile;          // sFNAME_READ_BIN
    QString FFlasherVersion;      // what the running (or last) flasher said it was
    bool FRestoreMode = false;
    bool FBackupArmed = false;
    bool FBackupMacFresh = false;
    bool FRestoreArmed = false;
    bool FRestoreMacFresh = false;
    bool FServiceButtonsShown = false;
    bool FEraseJustRan = false;   // ERA keeps the service buttons after its run, ACT does not
    bool FGaugeResetAtEnd = false;

    // The operation now running, for what its end says beyond its own report.
    enum class TOperation { Other, Write, Restore, Activate, Backup };
    TOperation FOperation = TOperation::Other;
    TFlashStatus FStatus = TFlashStatus::Hidden; // what lbStatusOK shows
    int FExpectedRegions = 0;                     // files on the write's command line
    QList<TFlashRegion> FRegions;                 // written regions the flasher reported
};
