/*
 * Turns a file into a stored item's encoded data and back, and reads and writes the
 * length-prefixed "StoredItem" framing around that data. Encode deflates a 4-byte little-endian
 * length word and then the file's bytes into one zlib stream. Decode inflates through TInflater,
 * whose zlib state lasts across its Read calls: first the length word, then the contents in
 * blocks, then Finish to reach the stream's end. EncodeBytes and DecodeBytes run the same device
 * code over an in-memory QBuffer, and every byte reaching a device goes through WriteAll. Each
 * failure, whether from zlib, a device or a length check, leaves as a TmxStorageError.
 */
#include "mxStoredItemCodec.h"
#include "mxStorageError.h"

#include <QBuffer>
#include <QFileDevice>
#include <QIODevice>
#include <QtEndian>
#include <zlib.h>

#include <algorithm>
#include <vector>

namespace mxStoredItemCodec {

namespace {

// Ends the deflate stream on every way out of Encode, including throws from Pump or from reading
// the source; it is built only after deflateInit2 has succeeded.
struct DeflateGuard {
    z_stream* Stream;
    ~DeflateGuard() { deflateEnd(Stream); }
};

struct InflateGuard {
    z_stream* Stream;
    ~InflateGuard() { inflateEnd(Stream); }
};

// zlib sets msg for many errors with a more specific text than the generic one zError gives for
// the return code, so msg wins when present.
QString ZlibText(const z_stream& Stream, int Code)
{
    if (Stream.msg)
        return QString::fromLatin1(Stream.msg);
    return QString::fromLatin1(zError(Code));
}

// Loops because a device may accept fewer bytes than offered; a result of zero counts as failure
// as well, since retrying it could spin forever. A Count of zero writes nothing.
void WriteAll(QIODevice& Target, const char* Bytes, qint64 Count)
{
    while (Count > 0) {
        const qint64 Written = Target.write(Bytes, Count);
        if (Written <= 0)
            throw TmxStorageError(QStringLiteral("Cannot write to %1: %2")
                                      .arg(DeviceName(Target), Target.errorString()));
        Bytes += Written;
        Count -= Written;
    }
}

// Inflates one stored item's data, handing out the decoded bytes in pieces.
class TInflater
{
public:
    // FStream is zero-initialised, so inflateInit uses zlib's default allocators. The input points
    // into Data without a copy, so Data must outlive the inflater, as it does inside Decode. A
    // throw here skips the destructor, so inflateEnd runs only for a stream that started.
    explicit TInflater(const QByteArray& Data)
    {
        const int Code = inflateInit(&FStream);
        if (Code != Z_OK)
            throw TmxStorageError(QStringLiteral("zlib cannot start decompressing: %1")
                                      .arg(ZlibText(FStream, Code)));
        FStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.constData()));
        FStream.avail_in = static_cast<uInt>(Data.size());
    }
    ~TInflater() { inflateEnd(&FStream); }
    // Copies are deleted because two copies would end the same zlib state twice.
    TInflater(const TInflater&) = delete;
    TInflater& operator=(const TInflater&) = delete;

    bool Ended() const { return FEnded; }

    // Fills Target with up to Wanted decoded bytes; fewer only when the zlib stream has ended.
    qint64 Read(char* Target, qint64 Wanted)
    {
        // Only the output window is reset per call; next_in and avail_in stay in FStream, so each
        // Read resumes where the last one stopped.
        FStream.next_out = reinterpret_cast<Bytef*>(Target);
        FStream.avail_out = static_cast<uInt>(Wanted);
        // Stops as soon as Wanted bytes exist. Reading the 4-byte length word therefore leaves the
        // rest of the input untouched for later calls.
        while (FStream.avail_out > 0 && !FEnded) {
            const int Code = inflate(&FStream, Z_NO_FLUSH);
            switch (Code) {
            case Z_OK:
                break;
            case Z_STREAM_END:
                FEnded = true;
                break;
            case Z_BUF_ERROR:
                // No progress is possible: every input byte is used but the stream goes on.
                throw TmxStorageError(
                    QStringLiteral("The stored data is cut short: its zlib stream is incomplete"));
            // Encode never sets a dictionary, so a stream asking for one is treated as damaged.
            case Z_NEED_DICT:
            case Z_DATA_ERROR:
                throw TmxStorageError(QStringLiteral("The stored data is damaged (zlib: %1)")
                                          .arg(ZlibText(FStream, Code)));
            default:
                throw TmxStorageError(QStringLiteral("zlib failed while decompressing: %1")
                                          .arg(ZlibText(FStream, Code)));
            }
        }
        // Bytes produced are the unused output space subtracted from Wanted. Example: Wanted 4096
        // and the stream ends after 1000 bytes, so avail_out is 3096 and Read returns 1000.
        return Wanted - FStream.avail_out;
    }

    // Reads the rest of the stream so that zlib checks its trailer (the Adler-32 of the content).
    void Finish()
    {
        // What lands in Scratch is discarded. Any content past the announced length is read and
        // dropped, but zlib still compares the trailer, and a mismatch throws from Read as damage.
        char Scratch[4096];
        while (!FEnded)
            Read(Scratch, sizeof Scratch);
    }

private:
    z_stream FStream {};
    bool FEnded = false;
};

}

// qobject_cast yields null for devices that are not files, such as QBuffer. Those devices, and
// files without a name, are called "the stream".
QString DeviceName(const QIODevice& Device)
{
    if (const auto* File = qobject_cast<const QFileDevice*>(&Device); File && !File->fileName().isEmpty())
        return QStringLiteral("\"%1\"").arg(File->fileName());
    return QStringLiteral("the stream");
}

QByteArray Encode(QIODevice& Source, qint64 Length, int ZlibLevel)
{
    // The length must fit the signed 32-bit word written below. A negative Length is rejected
    // before anything is read.
    if (Length < 0 || Length > MaxFileSize)
        throw TmxStorageError(QStringLiteral("A file of %1 bytes cannot be stored (at most %2 bytes)")
                                  .arg(Length).arg(MaxFileSize));

    z_stream Stream {};
    // Window bits of 15 select the zlib wrapper rather than raw deflate or gzip, which is what
    // inflateInit in TInflater expects.
    const int Init = deflateInit2(&Stream, ZlibLevel, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (Init != Z_OK)
        throw TmxStorageError(QStringLiteral("zlib cannot start compressing: %1").arg(ZlibText(Stream, Init)));
    DeflateGuard Guard {&Stream};

    QByteArray Out;
    std::vector<char> OutBlock(256 * 1024);
    // Runs deflate again while the output block comes back full, because a full block means more
    // output may be pending. With Z_NO_FLUSH it returns once all given input is taken; with
    // Z_FINISH it returns once the stream's end and trailer are written.
    auto Pump = [&](int Flush) {
        do {
            Stream.next_out = reinterpret_cast<Bytef*>(OutBlock.data());
            Stream.avail_out = static_cast<uInt>(OutBlock.size());
            const int Code = deflate(&Stream, Flush);
            // Only Z_STREAM_ERROR is fatal here; Z_BUF_ERROR just means no progress was possible
            // in that round.
            if (Code == Z_STREAM_ERROR)
                throw TmxStorageError(QStringLiteral("zlib failed while compressing: %1")
                                          .arg(ZlibText(Stream, Code)));
            Out.append(OutBlock.data(), qsizetype(OutBlock.size() - Stream.avail_out));
        } while (Stream.avail_out == 0);
    };

    char LengthWord[4];
    // The length word is compressed as the stream's first content, so Decode recovers it from the
    // first 4 inflated bytes.
    qToLittleEndian<qint32>(static_cast<qint32>(Length), LengthWord);
    Stream.next_in = reinterpret_cast<Bytef*>(LengthWord);
    Stream.avail_in = 4;
    Pump(Z_NO_FLUSH);

    // The block is no larger than the file, and at least 1 byte. Example: Length 3000 gives a
    // 3000-byte block, Length 0 gives a 1-byte block that is never read, and 5 MiB gives
    // BlockSize.
    QByteArray Block(qsizetype(std::min(BlockSize, std::max<qint64>(Length, 1))), Qt::Uninitialized);
    qint64 Remaining = Length;
    while (Remaining > 0) {
        // It asks only for what remains, so Source ends exactly Length bytes past where it
        // started. A result of 0 means the device ended early and -1 means an error; only -1 adds
        // the device's error text.
        const qint64 Got = Source.read(Block.data(), std::min<qint64>(Block.size(), Remaining));
        if (Got <= 0)
            throw TmxStorageError(QStringLiteral("Reading %1 stopped after %2 of %3 bytes%4")
                                      .arg(DeviceName(Source))
                                      .arg(Length - Remaining)
                                      .arg(Length)
                                      .arg(Got < 0 ? QStringLiteral(": ") + Source.errorString() : QString()));
        Stream.next_in = reinterpret_cast<Bytef*>(Block.data());
        Stream.avail_in = static_cast<uInt>(Got);
        Pump(Z_NO_FLUSH);
        Remaining -= Got;
    }
    // All input is already consumed, so Z_FINISH only flushes pending output and writes the
    // Adler-32 trailer.
    Stream.next_in = nullptr;
    Stream.avail_in = 0;
    Pump(Z_FINISH);
    return Out;
}

QByteArray EncodeBytes(const QByteArray& File, int ZlibLevel)
{
    QBuffer Source;
    Source.setData(File);
    Source.open(QIODevice::ReadOnly);
    // The length comes from the array itself, so the buffer always holds exactly Length bytes.
    return Encode(Source, File.size(), ZlibLevel);
}

// Bytes reach Target block by block before Finish compares the checksum. A stream damaged near its
// end can therefore leave written bytes on Target when Decode throws.
qint64 Decode(const QByteArray& Data, QIODevice& Target)
{
    TInflater Inflater(Data);
    char LengthWord[4];
    // Fewer than 4 bytes means the stream ended inside the length word.
    if (Inflater.Read(LengthWord, 4) < 4)
        throw TmxStorageError(QStringLiteral("The stored data is cut short: it holds no file length"));
    const qint32 Length = qFromLittleEndian<qint32>(LengthWord);
    if (Length < 0)
        throw TmxStorageError(QStringLiteral("The stored data is damaged: file length %1").arg(Length));

    QByteArray Block(qsizetype(std::min<qint64>(BlockSize, std::max<qint32>(Length, 1))), Qt::Uninitialized);
    qint64 Remaining = Length;
    while (Remaining > 0) {
        const qint64 Wanted = std::min<qint64>(Block.size(), Remaining);
        const qint64 Got = Inflater.Read(Block.data(), Wanted);
        WriteAll(Target, Block.constData(), Got);
        Remaining -= Got;
        // This check follows the write, so the bytes that did arrive are on Target and counted in
        // the message. Example: Length 10 and the stream ends after 6, so Got 6 < Wanted 10 and
        // Remaining is 4, giving "after 6 of the 10 bytes".
        if (Got < Wanted)
            throw TmxStorageError(QStringLiteral("The stored data is cut short: it ends after %1 of the %2 bytes of its file")
                                      .arg(Length - Remaining)
                                      .arg(Length));
    }
    Inflater.Finish();
    return Length;
}

// On any error Decode throws, so partial contents are never returned from here.
QByteArray DecodeBytes(const QByteArray& Data)
{
    QBuffer Target;
    Target.open(QIODevice::WriteOnly);
    Decode(Data, Target);
    return Target.data();
}

// A Count of zero or less skips the loop, and the 1-byte minimum keeps the block allocation valid.
void CopyBlocks(QIODevice& Source, QIODevice& Target, qint64 Count)
{
    QByteArray Block(qsizetype(std::min(BlockSize, std::max<qint64>(Count, 1))), Qt::Uninitialized);
    qint64 Remaining = Count;
    while (Remaining > 0) {
        const qint64 Got = Source.read(Block.data(), std::min<qint64>(Block.size(), Remaining));
        if (Got <= 0)
            throw TmxStorageError(QStringLiteral("Reading %1 stopped after %2 of %3 bytes")
                                      .arg(DeviceName(Source))
                                      .arg(Count - Remaining)
                                      .arg(Count));
        WriteAll(Target, Block.constData(), Got);
        Remaining -= Got;
    }
}

void WriteBlocks(const QByteArray& Bytes, QIODevice& Target)
{
    // The last piece is the remainder. Example: 2.5 MiB goes out as 1 MiB, 1 MiB and 0.5 MiB; an
    // empty array writes nothing.
    for (qsizetype Offset = 0; Offset < Bytes.size(); Offset += BlockSize)
        WriteAll(Target, Bytes.constData() + Offset, std::min<qint64>(BlockSize, Bytes.size() - Offset));
}

void WriteStoredItem(const QByteArray& Data, QIODevice& Target)
{
    // The size is checked before anything is written, so a rejected item leaves Target untouched.
    if (Data.size() > MaxFileSize)
        throw TmxStorageError(QStringLiteral("The stored data is too large (%1 bytes)").arg(Data.size()));
    char LengthWord[4];
    qToLittleEndian<qint32>(static_cast<qint32>(Data.size()), LengthWord);
    WriteAll(Target, LengthWord, 4);
    WriteBlocks(Data, Target);
}

QByteArray ReadStoredItem(QIODevice& Source)
{
    char LengthWord[4];
    if (Source.read(LengthWord, 4) != 4)
        throw TmxStorageError(QStringLiteral("Stored item data is cut short: %1 ends before its length word")
                                  .arg(DeviceName(Source)));
    const qint32 Length = qFromLittleEndian<qint32>(LengthWord);
    if (Length < 0)
        throw TmxStorageError(QStringLiteral("Stored item data is damaged: length %1").arg(Length));
    QBuffer Data;
    Data.open(QIODevice::WriteOnly);
    // Any error from CopyBlocks, a failed write to the buffer included, is rethrown as a cut-short
    // message that names the announced length.
    try {
        CopyBlocks(Source, Data, Length);
    } catch (const TmxStorageError&) {
        throw TmxStorageError(QStringLiteral("Stored item data is cut short: %1 ends before the %2 bytes it announces")
                                  .arg(DeviceName(Source))
                                  .arg(Length));
    }
    return Data.data();
}

QByteArray StoredItemFromStatic(const char* Bytes, qint64 Size)
{
    if (!Bytes || Size < 4)
        throw TmxStorageError(QStringLiteral("Stored item data is cut short: no length word"));
    // qFromLittleEndian reads the word byte by byte, so Bytes needs no alignment.
    const qint32 Length = qFromLittleEndian<qint32>(Bytes);
    // Bytes beyond Length are ignored. Example: Size 10 allows a Length of up to 6, taken from
    // offset 4; a Length of 7 is rejected.
    if (Length < 0 || Length > Size - 4)
        throw TmxStorageError(QStringLiteral("Stored item data is cut short: %1 bytes announced, %2 present")
                                  .arg(Length)
                                  .arg(Size - 4));
    // fromRawData makes no copy, so the result is valid only while Bytes stays in memory.
    return QByteArray::fromRawData(Bytes + 4, Length);
}

}
