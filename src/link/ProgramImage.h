#pragma once
// The program image an upload sends to a bootloader: loaded from raw bytes or from Intel HEX text.
//
// Everything here is pure over bytes except the file and stream readers. A HEX file is untrusted
// input: every record is checked on its own (start code, digits, length, checksum, type), data is
// placed at its record's address (gaps read 0xFF), and a file whose data reaches past the size
// limit or past the end of its 64 KiB segment, overlaps itself, goes on after its end-of-file
// record or has too many lines is refused with the line number. The text is read one line at a
// time and the first refused line ends the reading.
// A refused or empty load never counts as success, so an empty image cannot reach an upload.
#include <QByteArray>
#include <QString>

class QIODevice;

namespace ProgramImage {

// No target has more flash than this; it also bounds what a hostile address can make us allocate.
constexpr qsizetype MaxImageSize = 16 * 1024 * 1024;
// A HEX file holds at most about 2.8 characters per image byte; anything much larger is refused
// before it is read.
constexpr qint64 MaxHexFileSize = 4 * qint64(MaxImageSize);
// Lines a HEX file may have: a full-size image written in records of 4 bytes, with room to spare
// for its address records. It bounds what is kept per record, whatever the lines hold.
constexpr int MaxHexLines = int(MaxImageSize / 4) + 4096;

// One line of a HEX file. Value: 1 end-of-file record, 0 any other good record, -1 no ':' at the
// start, -2 unknown record type, -3 wrong checksum, -4 a number that cannot be read (bad digit,
// line too short, empty line). Characters after the checksum are ignored.
struct THexRecord {
    int Value = -4;
    int ByteCount = 0;
    int Address = 0;
    int Type = -1;
    QByteArray Data;     // the data bytes of the record (every type)
    QByteArray DataText; // their digits as written in the line (case kept)
};
THexRecord ParseHexLine(const QByteArray& line);

struct THexConversion {
    QByteArray HexText; // the placed image as digits: the file's own digits, "FF" in the gaps
    QByteArray Image;   // the same image as bytes
    int ErrorLine = 0;  // 1-based line of the refusal; 0 when the file as a whole is at fault
    QString Error;      // empty when the text was accepted
    bool ok() const { return Error.isEmpty(); }
};
// Converts a whole HEX text; data must end below limit (the target's flash, or MaxImageSize).
// On refusal HexText and Image are empty.
THexConversion ConvertIntelHex(const QByteArray& text, qsizetype limit = MaxImageSize);

// "0102ff" -> bytes; false for an odd length or a character that is not a hexadecimal digit.
bool HexTextToBytes(const QByteArray& text, QByteArray* bytes);

// The image a worker sends: the raw bytes when there are any, else the bytes the HEX text spells.
// False (with a reason) when the HEX text is malformed.
bool BuildImage(const QByteArray& bin, const QByteArray& hexText, QByteArray* image, QString* error);

// Whether a program file is Intel HEX: its name ends in ".hex" (any letter case), or its content
// starts (after blanks and line breaks) with a record's ':'. Anything else is a raw image.
bool IsHexFile(const QString& fileName, const QByteArray& head);

// Room for the program below the bootloader, from the address in the bootloader's answer
// (hexadecimal, a byte address, e.g. "7000" = 28672); -1 when it is not a number.
qint64 ApplicationSpace(const QString& blsAddress);

// Why an image may not be uploaded to a target with that much room (room < 0: unknown);
// empty when it may.
QString UploadRefusal(qsizetype imageSize, qint64 room);

// The whole content of a stream from its start, read in 1 MiB blocks; empty without a stream.
// With maxBytes >= 0 the read stops (and *tooLarge is set) once the content would exceed it.
QByteArray ReadStream(QIODevice* stream, qint64 maxBytes = -1, bool* tooLarge = nullptr);

} // namespace ProgramImage

// How a load ended. Only Loaded is success: a missing, unreadable, refused or empty file is not.
struct TImageLoad {
    enum TStatus { Loaded, Missing, Empty, Refused };
    TStatus Status = Missing;
    int Line = 0;    // HEX line the refusal names, 0 when none
    QString Message; // empty when Loaded
    explicit operator bool() const { return Status == Loaded; }
};

// The image of the link component with its loaders. After any load at most one of WsadBIN and
// WsadHEX holds an image; a refused or empty load leaves both empty (a stale image of an
// earlier file is never sent by mistake).
class TProgramImage
{
public:
    QByteArray WsadBIN;  // raw bytes
    QByteArray WsadHEX;  // hexadecimal text, two digits per byte
    int WsadLength = 0;  // image size after the last file load

    // limit: the target's flash when known.
    TImageLoad ReadHexFromFile(const QString& fname, qsizetype limit = ProgramImage::MaxImageSize);
    TImageLoad ReadBinFromFile(const QString& fname, qsizetype limit = ProgramImage::MaxImageSize);
    // Stream loads read from position 0 and leave WsadLength as it was.
    TImageLoad LoadBINfromStream(QIODevice* astream, qsizetype limit = ProgramImage::MaxImageSize);
    TImageLoad LoadHEXfromStream(QIODevice* astream, qsizetype limit = ProgramImage::MaxImageSize);
    // The stream's content as text in the program's 8-bit code page; empty without a stream.
    static QString StreamToString(QIODevice* aStream);

    bool IsEmpty() const { return WsadBIN.isEmpty() && WsadHEX.isEmpty(); }

private:
    TImageLoad SetHex(const QByteArray& text, qsizetype limit);
    TImageLoad SetBin(const QByteArray& bytes);
    TImageLoad Load(QIODevice* source, bool hex, qsizetype limit);
    TImageLoad LoadFile(const QString& fname, bool hex, qsizetype limit);
    void Clear();
};
