#pragma once
// The flasher command lines of the flash operations, composed as the program writes them (the
// blanks matter to anyone comparing logs) together with the argument lists actually started.
#include "FlasherCommand.h"

#include <QDateTime>
#include <QString>

class TmxStorage;

enum class TWriteMode {
    Full,       // boot loader, application, RF init data and the three blank sectors
    OnlyUser1,  // the application at 0x01000 only
    Restore     // a backup file at 0x0, nothing else
};

// The files of a complete write.
struct TFlashSetFiles {
    QString BootLoader;  // TempDir + "boot_v1.7.bin"
    QString Application; // at 0x01000
    QString InitData;    // TempDir + "esp_init_data_default_v08.bin"
    QString Blank;       // TempDir + "blank.bin"
};

// The files of a complete write with the stored ones in tempDir (ending with "/").
TFlashSetFiles FlashSetFilesIn(const QString& tempDir, const QString& application);

// "esptool.py --port P --chip esp8266 -b B write_flash -fs 4MB-c1 -fm dio -ff 40m -z  0x0 \"...\" ..."
// In restore mode: "... write_flash  0x0 \"<backupFile>\" ".
TFlasherCommand WriteFlashCommand(const QString& port, const QString& baud, TWriteMode mode,
                                  const TFlashSetFiles& files, const QString& backupFile = QString());
// How many files a write of this mode puts into the flash (the address pairs of its command).
int WrittenFileCount(TWriteMode mode);
// "esptool.py --port P --chip esp8266 erase_flash" (no baud rate)
TFlasherCommand EraseFlashCommand(const QString& port);
// "esptool.py --port P -b B read_flash 0x00000 0x400000  \"<path>\"" (the whole 4 MB)
TFlasherCommand ReadFlashCommand(const QString& port, const QString& baud, const QString& path);

// Writes the stored flasher input files (boot loader, RF init data, blank sector) into tempDir.
// Returns an empty text on success, otherwise what went wrong, naming a stored file this build
// does not carry.
QString WriteFlasherInputFiles(TmxStorage& storage, const QString& tempDir);
// Writes one stored item to path; the same error texts.
QString WriteStoredItem(TmxStorage& storage, const QString& itemName, const QString& path);

// ---- backup files ----

// "Backup" + date part + "_MAC" + mac + suffix + ".bin"; the date part is "_yyyymmdd_hhnn" when
// a time is given, the suffix "_" + the text as typed when it is not blank.
QString BackupFileName(const QString& macWithoutColons, const QDateTime& when, bool withDate, const QString& typedSuffix);
// A typed suffix that would put the file somewhere else (a folder separator) is refused.
bool BackupSuffixAllowed(const QString& typedSuffix);
// The MAC a backup file was made for, from its name: the text between "_MAC" and the next "_",
// written as pairs joined by ":" (an odd last character is dropped). Empty without "_MAC".
QString MacFromBackupFileName(const QString& path);
