/*
 * Builds the flasher command lines for write, erase and read, where each Add call appends a piece
 * of the logged text together with the arguments actually passed for that piece. It also copies
 * stored items into the temporary folder, names backup files and reads a MAC back out of such a
 * name.
 */
#include "FlashCommands.h"
#include "mxBuiltInItems.h"
#include "mxStorage.h"
#include "mxStorageError.h"

#include <QFileInfo>

namespace {

const QString kChip = QStringLiteral("esp8266");

void addProgram(TFlasherCommand& c)
{
    // Only the program is recorded here; the text gets the name plus a blank, and no argument is
    // added.
    c.Program = FlasherProgram();
    c.Add(FlasherProgram() + QStringLiteral(" "));
}

void addPortPiece(TFlasherCommand& c, const QString& port)
{
    c.Add(QStringLiteral("--port ") + port, {QStringLiteral("--port"), port});
}

// The text is " address \"path\" ", so two pairs in a row leave two blanks between them, while the
// arguments hold the path unquoted.
void addPair(TFlasherCommand& c, const QString& address, const QString& path)
{
    c.Add(QStringLiteral(" ") + address + QStringLiteral(" \"") + path + QStringLiteral("\" "), {address, path});
}

}

TFlashSetFiles FlashSetFilesIn(const QString& tempDir, const QString& application)
{
    return {tempDir + QString::fromUtf8(BuiltInItem::BootLoader), application,
            tempDir + QString::fromUtf8(BuiltInItem::InitData), tempDir + QString::fromUtf8(BuiltInItem::BlankSector)};
}

TFlasherCommand WriteFlashCommand(const QString& port, const QString& baud, TWriteMode mode, const TFlashSetFiles& files,
                                  const QString& backupFile)
{
    TFlasherCommand c;
    addProgram(c);
    addPortPiece(c, port);
    c.Add(QStringLiteral(" --chip esp8266 -b ") + baud, {QStringLiteral("--chip"), kChip, QStringLiteral("-b"), baud});
    // A restore writes only the backup image at 0x0, with none of the flash options given for the
    // other modes.
    if (mode == TWriteMode::Restore) {
        c.Add(QStringLiteral(" write_flash "), {QStringLiteral("write_flash")});
        addPair(c, QStringLiteral("0x0"), backupFile);
        return c;
    }
    c.Add(QStringLiteral(" write_flash -fs 4MB-c1 -fm dio -ff 40m -z "),
          {QStringLiteral("write_flash"), QStringLiteral("-fs"), QStringLiteral("4MB-c1"), QStringLiteral("-fm"),
           QStringLiteral("dio"), QStringLiteral("-ff"), QStringLiteral("40m"), QStringLiteral("-z")});
    if (mode == TWriteMode::OnlyUser1) {
        addPair(c, QStringLiteral("0x01000"), files.Application);
        return c;
    }
    // A full write adds six pairs, with the blank file going to three addresses; WrittenFileCount
    // must stay equal to this count.
    addPair(c, QStringLiteral("0x0"), files.BootLoader);
    addPair(c, QStringLiteral("0x01000"), files.Application);
    addPair(c, QStringLiteral("0x3FC000"), files.InitData);
    addPair(c, QStringLiteral("0x3FE000"), files.Blank);
    addPair(c, QStringLiteral("0x3FB000"), files.Blank);
    addPair(c, QStringLiteral("0x101000"), files.Blank);
    return c;
}

int WrittenFileCount(TWriteMode mode)
{
    // This is the number of address pairs WriteFlashCommand adds: six for Full, and one each for
    // OnlyUser1 and Restore.
    return mode == TWriteMode::Full ? 6 : 1;
}

TFlasherCommand EraseFlashCommand(const QString& port)
{
    TFlasherCommand c;
    addProgram(c);
    addPortPiece(c, port);
    c.Add(QStringLiteral(" --chip esp8266 erase_flash"), {QStringLiteral("--chip"), kChip, QStringLiteral("erase_flash")});
    return c;
}

TFlasherCommand ReadFlashCommand(const QString& port, const QString& baud, const QString& path)
{
    TFlasherCommand c;
    addProgram(c);
    addPortPiece(c, port);
    c.Add(QStringLiteral(" -b ") + baud, {QStringLiteral("-b"), baud});
    // The text has two blanks before the quoted path; 0x400000 bytes from address 0 covers the
    // whole 4 MB.
    c.Add(QStringLiteral(" read_flash 0x00000 0x400000  \"") + path + QStringLiteral("\""),
          {QStringLiteral("read_flash"), QStringLiteral("0x00000"), QStringLiteral("0x400000"), path});
    return c;
}

QString WriteStoredItem(TmxStorage& storage, const QString& itemName, const QString& path)
{
    TmxStoredItem* item = storage.ItemByName(itemName);
    // A missing item is reported as text rather than thrown, so callers test for an empty result
    // only.
    if (!item)
        return QStringLiteral("The file \"%1\" is not part of this build of the program.").arg(itemName);
    try {
        item->SaveToFile(path);
    } catch (const TmxStorageError& e) {
        return e.Message();
    }
    return QString();
}

QString WriteFlasherInputFiles(TmxStorage& storage, const QString& tempDir)
{
    // Stops at the first item that fails; each file is written as tempDir followed by the item's
    // own name.
    for (const char* name : {BuiltInItem::BootLoader, BuiltInItem::InitData, BuiltInItem::BlankSector}) {
        const QString item = QString::fromUtf8(name);
        const QString error = WriteStoredItem(storage, item, tempDir + item);
        if (!error.isEmpty())
            return error;
    }
    return QString();
}

QString BackupFileName(const QString& macWithoutColons, const QDateTime& when, bool withDate, const QString& typedSuffix)
{
    QString name = QStringLiteral("Backup");
    if (withDate)
        name += QStringLiteral("_") + when.toString(QStringLiteral("yyyyMMdd_HHmm"));
    name += QStringLiteral("_MAC") + macWithoutColons;
    // The suffix is checked after trimming but appended as typed: mac "A1B2C3", no date, suffix
    // "x" gives "Backup_MACA1B2C3_x.bin".
    if (!typedSuffix.trimmed().isEmpty())
        name += QStringLiteral("_") + typedSuffix;
    return name + QStringLiteral(".bin");
}

bool BackupSuffixAllowed(const QString& typedSuffix)
{
    return !typedSuffix.contains(QLatin1Char('/')) && !typedSuffix.contains(QChar(0));
}

QString MacFromBackupFileName(const QString& path)
{
    // Example: "Backup_MACA1B2C3_x.bin" gives base "Backup_MACA1B2C3_x", then "A1B2C3_x" after
    // "_MAC", cut at '_' to "A1B2C3", and finally "A1:B2:C3".
    const QString base = QFileInfo(path).completeBaseName();
    const qsizetype at = base.indexOf(QStringLiteral("_MAC"));
    if (at < 0)
        return QString();
    QString mac = base.mid(at + 4).trimmed();
    const qsizetype end = mac.indexOf(QLatin1Char('_'));
    if (end >= 0)
        mac = mac.left(end).trimmed();
    QStringList pairs;
    // With an odd length such as "A1B", the loop stops before the last character and yields "A1".
    for (qsizetype i = 0; i + 1 < mac.size(); i += 2)
        pairs << mac.mid(i, 2);
    return pairs.join(QLatin1Char(':'));
}
