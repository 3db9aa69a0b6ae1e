#pragma once
#include <QByteArray>
#include <QString>

class QIODevice;

// The byte formats of a stored item, kept apart from the component so they can be tested
// (and used by the build-time packer) on plain bytes and devices.
//
// Encoded data of a compressed item: one zlib stream (RFC 1950, deflate, 32 KiB window,
// memory level 8, default strategy) whose content is the file's length as a signed 32-bit
// little-endian word followed by the file's bytes.
// "StoredItem" property: the length of the encoded data as a signed 32-bit little-endian word,
// then the encoded data.
//
// Every function raises TmxStorageError with a readable message on failure.
namespace mxStoredItemCodec {

// Data moves between devices in blocks of this size.
inline constexpr qint64 BlockSize = 1048576;
// The largest file an item can hold (its length is a signed 32-bit word).
inline constexpr qint64 MaxFileSize = 0x7FFFFFFF;

// Reads Length bytes from Source (from its current position) and returns them zlib-encoded
// at ZlibLevel (1..9, or Z_DEFAULT_COMPRESSION), length word first.
QByteArray Encode(QIODevice& Source, qint64 Length, int ZlibLevel);
QByteArray EncodeBytes(const QByteArray& File, int ZlibLevel);

// Writes the file held in the encoded Data to Target at its current position and returns
// the file's length. The zlib stream must be whole and hold at least the announced length.
qint64 Decode(const QByteArray& Data, QIODevice& Target);
QByteArray DecodeBytes(const QByteArray& Data);

// Copies exactly Count bytes from Source to Target in blocks; a short source or a failed
// write raises.
void CopyBlocks(QIODevice& Source, QIODevice& Target, qint64 Count);
// Writes all of Bytes to Target in blocks.
void WriteBlocks(const QByteArray& Bytes, QIODevice& Target);

// The "StoredItem" property.
void WriteStoredItem(const QByteArray& Data, QIODevice& Target);
QByteArray ReadStoredItem(QIODevice& Source);
// The same over bytes that stay in memory for the life of the program (data linked into it):
// returns the encoded data without copying. Size is the number of bytes available.
QByteArray StoredItemFromStatic(const char* Bytes, qint64 Size);

// What to call a device in a message: its file name when it has one.
QString DeviceName(const QIODevice& Device);

}
