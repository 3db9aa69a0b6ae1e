/*
 * Turns plain firmware images into .sbin files and back with the keyless chained XOR, and builds
 * the version-bearing names and progress text around that. DecodeBlock and EncodeBlock carry the
 * chain across calls through the caller's prev byte. Encode and Decode therefore run them once
 * over a whole buffer, while DecrF and EncrF run them over 1 MiB file blocks. DecrF also splits
 * blocks at the ProgressPositions, so each progress callback fires just after its byte is decoded.
 * TDecrFJob runs DecrF on a QThread and queues the progress lines, then Finished, back to its own
 * thread.
 */
#include "SbinCoder.h"

#include "CodePage.h"
#include "ConsoleColors.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSysInfo>
#include <QThread>
#include <cstring>

namespace {

constexpr qsizetype kBlock = 1 << 20; // file blocks: large enough that the calls cost nothing
// Multiplying a byte by this copies it into all eight byte lanes of a word, e.g. 0xAB becomes
// 0xABABABABABABABAB.
constexpr quint64 kEveryByte = 0x0101010101010101ULL;
// The word paths need byte 0 of the buffer to land in the lowest lane of the loaded word; on other
// byte orders only the byte loops run.
constexpr bool kLittleEndian = QSysInfo::ByteOrder == QSysInfo::LittleEndian;

} // namespace

namespace Sbin {

// Eight bytes at a time: a plain byte is its .sbin byte XOR the one before, so one word XOR its
// copy moved up by a byte (the previous block's last byte slid in) decodes the whole word.
void DecodeBlock(const uchar* sbin, uchar* plain, qsizetype n, uchar& prev, bool first)
{
    if (first)
        prev = 0; // p[0] = s[0]
    qsizetype i = 0;
    if constexpr (kLittleEndian) {
        // carry holds the .sbin byte before the current word in the lowest lane, so (w << 8) |
        // carry puts s[i-1] under s[i]. Example: prev 0x10 and .sbin bytes 13 17 give plain bytes
        // 03 04.
        quint64 carry = prev;
        for (; i + 8 <= n; i += 8) {
            quint64 w;
            std::memcpy(&w, sbin + i, 8);
            const quint64 out = w ^ ((w << 8) | carry);
            std::memcpy(plain + i, &out, 8);
            // Lane 7 is the word's last .sbin byte and becomes the next word's s[i-1].
            carry = w >> 56;
        }
        prev = uchar(carry);
    }
    // Decodes the tail of fewer than eight bytes, or the whole block on big-endian hosts.
    for (; i < n; ++i) {
        const uchar s = sbin[i];
        plain[i] = s ^ prev;
        prev = s;
    }
}

// The encoder is a running XOR: within a word, three shifted XORs give every byte the XOR of
// the bytes before it; the previous block's last .sbin byte is then XORed into all eight.
void EncodeBlock(const uchar* plain, uchar* sbin, qsizetype n, uchar& prev, bool first)
{
    if (first)
        prev = 0; // s[0] = p[0]
    qsizetype i = 0;
    if constexpr (kLittleEndian) {
        for (; i + 8 <= n; i += 8) {
            quint64 x;
            std::memcpy(&x, plain + i, 8);
            // After this step each lane holds p[i]^p[i-1], after the next the XOR of four bytes,
            // after the third the XOR of every byte up to its own. Example: plain 01 02 04 becomes
            // 01 03 06, then 01 03 07.
            x ^= x << 8;
            x ^= x << 16;
            x ^= x << 32;
            // The shifts cannot reach the earlier chain, so the last .sbin byte before this word
            // is XORed into every lane; with prev 0x10 the bytes above become 11 13 17.
            x ^= quint64(prev) * kEveryByte;
            std::memcpy(sbin + i, &x, 8);
            prev = uchar(x >> 56);
        }
    }
    // Byte path for the tail and for big-endian hosts: s[i] = p[i] ^ s[i-1], with prev holding
    // s[i-1].
    for (; i < n; ++i) {
        prev = plain[i] ^ prev;
        sbin[i] = prev;
    }
}

QByteArray Encode(QByteArrayView plain)
{
    QByteArray out(plain.size(), Qt::Uninitialized);
    uchar prev = 0;
    // first is true, so the chain starts at s[0] = p[0]; an empty view passes n = 0 and returns an
    // empty array.
    EncodeBlock(reinterpret_cast<const uchar*>(plain.data()), reinterpret_cast<uchar*>(out.data()), plain.size(), prev, true);
    return out;
}

QByteArray Decode(QByteArrayView sbin)
{
    QByteArray out(sbin.size(), Qt::Uninitialized);
    uchar prev = 0;
    DecodeBlock(reinterpret_cast<const uchar*>(sbin.data()), reinterpret_cast<uchar*>(out.data()), sbin.size(), prev, true);
    return out;
}

QString ProgressLine(int quarter)
{
    // Every quarter other than 1 and 2 gets the third line.
    switch (quarter) {
    case 1: return QStringLiteral("Preparing VELMO.CERTIFICATE \"data.cert\", please wait...");
    case 2: return QStringLiteral("Checking *.SBIN (Secure-BIN file), please wait...");
    default: return QStringLiteral("Comparing cert files with policy manager, please wait...");
    }
}

QList<qint64> ProgressPositions(qint64 size)
{
    // Byte 0 is copied; the count of the bytes after it meets q, 2q and 3q at positions kq + 1.
    const qint64 q = size / 4;
    QList<qint64> positions;
    for (int k = 1; k <= 3; ++k) {
        // Example: size 100 gives q = 25 and positions 26, 51, 76. Files of 0 or 1 bytes get none,
        // and size 3 gives q = 0 and three positions of 1, all announced together.
        if (k * q + 1 < size)
            positions << k * q + 1;
    }
    return positions;
}

QString TimeText(qint64 elapsedMs)
{
    const quint32 d = quint32(elapsedMs);
    // Example: 12345 ms gives "12s : 345ms"; milliseconds are padded to three digits, so 7 ms
    // reads "0s : 007ms".
    return QStringLiteral("%1s : %2ms").arg(d / 1000).arg(d % 1000, 3, 10, QLatin1Char('0'));
}

QString FindVersionMarker(const QByteArray& image)
{
    static const QByteArray marker = QByteArrayLiteral("#VFVER!");
    const qsizetype at = image.indexOf(marker);
    if (at < 0)
        return {};
    const qsizetype start = at + marker.size();
    qsizetype end = image.indexOf('!', start);
    // Without a closing "!" the version runs to the end of the image. Example: "...#VFVER!1.7!..."
    // yields "1.7".
    if (end < 0)
        end = image.size();
    return CodePage::AnsiToString(image.mid(start, end - start));
}

QString VersionPart(const QString& version)
{
    // Works on a copy, because replace changes the string in place.
    return QLatin1Char('_') + QString(version).replace(QLatin1Char('.'), QLatin1Char('_'));
}

QString SbinFileName(const QString& plainName, const QString& version)
{
    // Only the last extension is dropped: "a.b.bin" keeps "a.b", and a name without a dot is kept
    // whole.
    const qsizetype dot = plainName.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? plainName : plainName.left(dot);
    return base + VersionPart(version) + QStringLiteral(".sbin");
}

QString FirmwareZipName(const QString& version)
{
    return QStringLiteral("user") + VersionPart(version) + QStringLiteral(".zip");
}

QString VersionRefusal(const QString& version)
{
    // The checks run in this order and the first hit is the reason; a version of only white space
    // counts as empty, and "../1" is refused for its "/".
    if (version.trimmed().isEmpty())
        return QStringLiteral("the version is empty");
    if (version.contains(QLatin1Char('/')) || version.contains(QLatin1Char('\\')))
        return QStringLiteral("a version may not hold \"/\" or \"\\\"");
    if (version.contains(QStringLiteral("..")))
        return QStringLiteral("a version may not hold \"..\"");
    for (const QChar c : version) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return QStringLiteral("a version may not hold control characters");
    }
    return {};
}

} // namespace Sbin

TDecrFResult DecrF(const QString& FileName, const QString& OutputFileName, const std::function<bool()>& stopRequested,
                   const std::function<void(int quarter)>& progress)
{
    QElapsedTimer clock;
    clock.start();
    TDecrFResult r;
    // Every early return still fills TimeText, so callers always get a time.
    QFile in(FileName);
    if (!in.open(QIODevice::ReadOnly)) {
        r.Error = QStringLiteral("Cannot open \"%1\": %2").arg(FileName, in.errorString());
        r.TimeText = Sbin::TimeText(clock.elapsed());
        return r;
    }
    QFile out(OutputFileName);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        r.Error = QStringLiteral("Cannot create \"%1\": %2").arg(OutputFileName, out.errorString());
        r.TimeText = Sbin::TimeText(clock.elapsed());
        return r;
    }
    const qint64 size = in.size();
    const QList<qint64> marks = Sbin::ProgressPositions(size);
    int nextMark = 0;
    // Buffers are the smaller of the file and one block; an empty file skips the loop and ends Ok
    // with an empty output.
    QByteArray src(qMin<qint64>(size, kBlock), Qt::Uninitialized);
    QByteArray dst(src.size(), Qt::Uninitialized);
    uchar prev = 0;
    qint64 pos = 0;
    while (pos < size) {
        // Stop is checked only before each read, so a block already begun is finished and written.
        if (stopRequested && stopRequested()) {
            r.Stopped = true;
            break;
        }
        const qint64 got = in.read(src.data(), qMin<qint64>(src.size(), size - pos));
        // A zero read before size is reached also counts as an error, which keeps the loop from
        // spinning.
        if (got <= 0) {
            r.Error = QStringLiteral("Cannot read \"%1\": %2").arg(FileName, in.errorString());
            break;
        }
        // Split the block where a progress line falls, so each line follows its own byte.
        qint64 done = 0;
        while (done < got) {
            qint64 upto = got;
            // A mark inside this block ends the piece just after the mark's byte. Example: pos 0,
            // got 100, mark 26 gives upto 27, so bytes 0..26 are decoded before quarter 1 is
            // announced, and the rest follows on the next pass.
            if (nextMark < marks.size() && marks[nextMark] < pos + got)
                upto = marks[nextMark] - pos + 1;
            Sbin::DecodeBlock(reinterpret_cast<const uchar*>(src.constData()) + done,
                              reinterpret_cast<uchar*>(dst.data()) + done, upto - done, prev, pos + done == 0);
            done = upto;
            // Several marks on the same byte, as in tiny files, are all announced here in order.
            while (nextMark < marks.size() && marks[nextMark] < pos + done) {
                if (progress)
                    progress(nextMark + 1);
                ++nextMark;
            }
        }
        if (out.write(dst.constData(), got) != got) {
            r.Error = QStringLiteral("Cannot write \"%1\": %2").arg(OutputFileName, out.errorString());
            break;
        }
        pos += got;
    }
    out.close();
    // close flushes buffered data, so a write error may first show in out.error() here; Ok needs
    // no error, no stop and a clean device.
    r.Ok = r.Error.isEmpty() && !r.Stopped && out.error() == QFileDevice::NoError;
    // That late error gets its own message; a stop without an error leaves Error empty.
    if (!r.Ok && r.Error.isEmpty() && !r.Stopped)
        r.Error = QStringLiteral("Cannot write \"%1\": %2").arg(OutputFileName, out.errorString());
    r.TimeText = Sbin::TimeText(clock.elapsed());
    return r;
}

QString EncrF(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("Cannot open \"%1\": %2").arg(source, in.errorString());
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("Cannot create \"%1\": %2").arg(target, out.errorString());
    QByteArray buf(kBlock, Qt::Uninitialized);
    uchar prev = 0;
    bool first = true;
    for (;;) {
        const qint64 got = in.read(buf.data(), buf.size());
        if (got < 0)
            return QStringLiteral("Cannot read \"%1\": %2").arg(source, in.errorString());
        if (got == 0)
            break;
        uchar* p = reinterpret_cast<uchar*>(buf.data());
        // Encodes in place: each word or tail byte is read before its slot is written, so one
        // buffer serves as input and output. first is true only for the first block.
        Sbin::EncodeBlock(p, p, got, prev, first);
        first = false;
        if (out.write(buf.constData(), got) != got)
            return QStringLiteral("Cannot write \"%1\": %2").arg(target, out.errorString());
    }
    // Flushes before reporting success, so buffered bytes that fail to reach the file still give
    // an error.
    if (!out.flush())
        return QStringLiteral("Cannot write \"%1\": %2").arg(target, out.errorString());
    return {};
}

TFirmwareVersionResult ReadFirmwareVersion(const QString& FileName)
{
    TFirmwareVersionResult r;
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly)) {
        r.Error = QStringLiteral("Błąd wczytywania pliku: ") + f.errorString();
        return r;
    }
    // The whole file is read into memory; with no marker, both Version and Error stay empty.
    r.Version = Sbin::FindVersionMarker(f.readAll());
    return r;
}

// ---------------------------------------------------------------------------------------------

TDecrFJob::TDecrFJob(QObject* parent)
    : QObject(parent)
{
    // Registered so the result can travel through queued signal connections to other threads.
    qRegisterMetaType<TDecrFResult>();
}

TDecrFJob::~TDecrFJob()
{
    if (FThread) {
        // Makes the worker's stop callback true, so DecrF ends before its next block and wait()
        // returns soon after.
        FCancel = true;
        FThread->wait();
        delete FThread;
    }
}

bool TDecrFJob::Start(const QString& FileName, const QString& OutputFileName, const std::atomic<bool>* stop)
{
    // One decode per job at a time; Running() stays true until the queued Finished step clears
    // FThread.
    if (FThread)
        return false;
    FCancel = false;
    // Everything the worker hands over is posted to this object, so it arrives here in order;
    // the destructor waits for the worker, so it never posts to a job that is gone.
    FThread = QThread::create([this, FileName, OutputFileName, stop] {
        const TDecrFResult r = DecrF(
            FileName, OutputFileName, [this, stop] { return FCancel.load() || (stop && stop->load()); },
            [this](int quarter) {
                // Posts a queued call on this object's thread instead of emitting from the worker.
                QMetaObject::invokeMethod(this, [this, quarter] {
                    emit ConsoleText(Sbin::ProgressLine(quarter), ConsoleColor::Grey, true);
                }, Qt::QueuedConnection);
            });
        QMetaObject::invokeMethod(this, [this, r] {
            // The worker posts this as its last step, so wait() returns once the thread ends.
            // FThread is cleared before Finished is emitted, so a Finished handler sees Running()
            // false and may call Start again.
            if (FThread) {
                FThread->wait();
                delete FThread;
                FThread = nullptr;
            }
            emit Finished(r);
        }, Qt::QueuedConnection);
    });
    FThread->start();
    return true;
}
