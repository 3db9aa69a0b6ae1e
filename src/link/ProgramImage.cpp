/*
 * Turns a program file into the byte image an upload sends. ParseHexLine checks one Intel HEX
 * record. ConvertIntelHex walks the text line by line and keeps only where each data record lands;
 * it then sorts those placements, rejects overlaps and copies the file's own digits into an
 * 'F'-filled text that is decoded to bytes. TProgramImage's loaders read a file or stream through
 * ReadStream with a size cap and pass the content to SetHex or SetBin. Both of these clear WsadBIN
 * and WsadHEX first and keep at most one of them. The other helpers pick the bytes to send, tell
 * HEX from raw files and weigh an image against the room below the bootloader.
 */
#include "ProgramImage.h"

#include "CodePage.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <algorithm>
#include <vector>

namespace ProgramImage {

namespace {

// The value of one hexadecimal digit in either letter case, or -1 for any other character.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The number written in `digits` characters from 0-based position pos; -1 when it cannot be read.
int ReadHex(const QByteArray& line, qsizetype pos, int digits)
{
    // The length is checked before any character is read, so a short line yields -1 instead of
    // reading past its end: with ":10" and pos 3, digits 4, 3 + 4 > 3.
    if (pos + digits > line.size())
        return -1;
    int v = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = HexDigit(line.at(pos + i));
        if (d < 0)
            return -1;
        // The digits are read most significant first: "1A2B" gives ((1*16+10)*16+2)*16+11 = 6699.
        v = v * 16 + d;
    }
    return v;
}

QString LineError(int line, const QString& what)
{
    return QStringLiteral("Line %1: %2").arg(line).arg(what);
}

// Maps the negative Value codes of ParseHexLine to a message; -4 and any other code fall to the
// default text.
QString ValueError(const THexRecord& r)
{
    switch (r.Value) {
    case -1: return QStringLiteral("a record must begin with \":\"");
    case -2: return QStringLiteral("unknown record type %1").arg(r.Type);
    case -3: return QStringLiteral("wrong checksum");
    default: return QStringLiteral("not a valid record (empty, too short or not hexadecimal)");
    }
}

// Data bytes every record type other than data and end-of-file must hold.
int FixedLength(int type)
{
    // Called only for types 2 to 5: the extended segment and linear address records (2, 4) carry 2
    // bytes, the start address records (3, 5) carry 4.
    return (type == 2 || type == 4) ? 2 : 4;
}

// Where a data record's bytes go, and where its digits stand in the text.
struct TPlacement {
    // Byte offsets in the image, End exclusive; TextAt is the offset in the whole HEX text of the
    // record's first data digit.
    qint64 Start;
    qint64 End;
    int Line;
    qsizetype TextAt;
};

} // namespace

THexRecord ParseHexLine(const QByteArray& line)
{
    THexRecord r;
    // An empty line keeps the default Value -4.
    if (line.isEmpty())
        return r; // -4
    if (line.at(0) != ':') {
        r.Value = -1;
        return r;
    }
    // Layout of a record: ':' at 0, count at 1-2, address at 3-6, type at 7-8, data from 9, then
    // two checksum digits.
    r.ByteCount = ReadHex(line, 1, 2);
    r.Address = ReadHex(line, 3, 4);
    r.Type = ReadHex(line, 7, 2);
    if (r.ByteCount < 0 || r.Address < 0 || r.Type < 0) {
        r.Value = -4;
        return r;
    }
    // Only types 0 to 5 are known to Intel HEX.
    if (r.Type > 5) {
        r.Value = -2;
        return r;
    }
    // Each record's own sum: nothing is carried from one line to the next.
    int sum = r.ByteCount + (r.Address >> 8) + (r.Address & 0xFF) + r.Type;
    qsizetype pos = 9;
    // For an end-of-file record no data is read: its checksum is taken straight after the type,
    // whatever the count says.
    if (r.Type != 1) {
        for (int i = 0; i < r.ByteCount; ++i, pos += 2) {
            const int b = ReadHex(line, pos, 2);
            if (b < 0) {
                r.Value = -4;
                return r;
            }
            sum += b;
            r.Data.append(char(b));
        }
        r.DataText = line.mid(9, 2 * r.ByteCount);
    }
    const int checksum = ReadHex(line, pos, 2);
    if (checksum < 0) {
        r.Value = -4;
        return r;
    }
    // Value is 1 only for a type 1 record with a good checksum; other good records get 0.
    r.Value = ((checksum + sum) % 256 != 0) ? -3 : (r.Type == 1 ? 1 : 0);
    return r;
}

THexConversion ConvertIntelHex(const QByteArray& text, qsizetype limit)
{
    // A negative limit or one above MaxImageSize falls back to MaxImageSize.
    if (limit < 0 || limit > MaxImageSize)
        limit = MaxImageSize;
    THexConversion out;
    auto refuse = [&out](int line, const QString& what) {
        out.ErrorLine = line;
        out.Error = line > 0 ? LineError(line, what) : what;
        return out;
    };

    // One line at a time, straight from the text: a file is refused at its first bad line without
    // its other lines ever being looked at, and what is kept per record is a few numbers.
    std::vector<TPlacement> placed;
    qint64 base = 0;
    bool eof = false;
    int lineNo = 0;
    for (qsizetype from = 0; from < text.size();) {
        // Lines end at '\n'; a last line without one runs to the end of the text.
        qsizetype to = text.indexOf('\n', from);
        const qsizetype next = to < 0 ? text.size() : to + 1;
        if (to < 0)
            to = text.size();
        // A '\r' before the '\n' is dropped, so CRLF and LF files read the same.
        if (to > from && text.at(to - 1) == '\r')
            --to;
        ++lineNo;
        if (lineNo > MaxHexLines)
            return refuse(lineNo, QStringLiteral("more than %1 lines - not a program for any target").arg(MaxHexLines));
        // fromRawData wraps the bytes in place without copying; the view is only valid while text
        // lives, which holds for this loop.
        const QByteArray line = QByteArray::fromRawData(text.constData() + from, to - from);
        const qsizetype lineStart = from;
        from = next;

        const THexRecord r = ParseHexLine(line);
        // A malformed line is reported before the end-of-file check, so garbage after the
        // end-of-file record gets its own parse error.
        if (r.Value < 0)
            return refuse(lineNo, ValueError(r));
        if (eof)
            return refuse(lineNo, QStringLiteral("a record after the end-of-file record"));
        switch (r.Type) {
        case 0: {
            // The record's own address is 16 bits: data cannot go on past 0xFFFF without an
            // extended address record naming the next segment.
            if (r.Address + r.ByteCount > 0x10000)
                return refuse(lineNo, QStringLiteral("data at address 0x%1 runs past 0xFFFF without an extended address record")
                                          .arg(r.Address, 4, 16, QLatin1Char('0')));
            // base comes from the last extended address record, or 0 before any.
            const qint64 start = base + r.Address;
            const qint64 end = start + r.ByteCount;
            if (end > limit)
                return refuse(lineNo, QStringLiteral("data at address 0x%1 runs past the end of the flash (%2 bytes)")
                                          .arg(start, 0, 16).arg(limit));
            // A zero-length data record places nothing, but it still had to pass the checks above.
            if (r.ByteCount > 0)
                placed.push_back({start, end, lineNo, lineStart + 9});
            break;
        }
        case 1:
            eof = true;
            break;
        default:
            if (r.ByteCount != FixedLength(r.Type))
                return refuse(lineNo, QStringLiteral("a type %1 record must hold %2 bytes").arg(r.Type).arg(FixedLength(r.Type)));
            // Type 2 gives a segment base (v * 16), type 4 a linear base (v << 16): 0x1000 as type
            // 2 and 0x0001 as type 4 both give 0x10000.
            if (r.Type == 2 || r.Type == 4) {
                const qint64 v = (quint8(r.Data.at(0)) << 8) | quint8(r.Data.at(1));
                base = r.Type == 2 ? v * 16 : v << 16;
            }
            break; // 3 and 5 (start addresses) mean nothing to a bootloader
        }
    }
    if (!eof)
        return refuse(0, QStringLiteral("No end-of-file record"));

    // Once placements are sorted by start, the first overlap always shows between neighbours,
    // because all earlier ones are disjoint and their ends rise. The stable sort keeps file order
    // for equal starts.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const TPlacement& a, const TPlacement& b) { return a.Start < b.Start; });
    qint64 size = 0;
    for (size_t k = 0; k < placed.size(); ++k) {
        if (k > 0 && placed[k].Start < placed[k - 1].End) {
            const TPlacement& a = placed[k - 1];
            const TPlacement& b = placed[k];
            // The line the file reaches later is blamed, and the message names the earlier one.
            const TPlacement& later = a.Line > b.Line ? a : b;
            const TPlacement& earlier = a.Line > b.Line ? b : a;
            return refuse(later.Line, QStringLiteral("data at address 0x%1 overlaps data of line %2")
                                          .arg(later.Start, 0, 16).arg(earlier.Line));
        }
        // The image ends at the highest End; bytes no record covers stay as gaps.
        size = std::max(size, placed[k].End);
    }
    // Gaps are "FF" digits, so they decode to 0xFF bytes; with no data records HexText stays
    // empty.
    out.HexText = QByteArray(2 * size, 'F');
    for (const TPlacement& p : placed) {
        // The record's digits as the file writes them (case kept).
        const char* digits = text.constData() + p.TextAt;
        // Copies 2 * (End - Start) characters from the record's own text position, so the digits'
        // letter case is kept in HexText.
        std::copy(digits, digits + 2 * (p.End - p.Start), out.HexText.begin() + 2 * p.Start);
    }
    out.Image = QByteArray::fromHex(out.HexText);
    return out;
}

bool HexTextToBytes(const QByteArray& text, QByteArray* bytes)
{
    // The digits are checked first because QByteArray::fromHex skips characters it cannot read
    // instead of failing.
    if (text.size() % 2 != 0)
        return false;
    for (char c : text)
        if (HexDigit(c) < 0)
            return false;
    *bytes = QByteArray::fromHex(text);
    return true;
}

bool BuildImage(const QByteArray& bin, const QByteArray& hexText, QByteArray* image, QString* error)
{
    // Raw bytes win over HEX text whenever both are set.
    if (!bin.isEmpty()) {
        *image = bin;
        return true;
    }
    if (!HexTextToBytes(hexText, image)) {
        image->clear();
        if (error)
            *error = QStringLiteral("The HEX image is not hexadecimal text");
        return false;
    }
    return true;
}

qint64 ApplicationSpace(const QString& blsAddress)
{
    bool ok = false;
    const qint64 v = blsAddress.trimmed().toLongLong(&ok, 16);
    // Read as hexadecimal after trimming; a failed parse or a negative value gives -1.
    return ok && v >= 0 ? v : -1;
}

bool IsHexFile(const QString& fileName, const QByteArray& head)
{
    // A ".hex" name decides it without looking at the content.
    if (fileName.endsWith(QStringLiteral(".hex"), Qt::CaseInsensitive))
        return true;
    for (const char c : head) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        // The first non-blank character decides; an empty or all-blank head counts as raw.
        return c == ':';
    }
    return false;
}

QString UploadRefusal(qsizetype imageSize, qint64 room)
{
    if (imageSize <= 0)
        return QStringLiteral("The program image is empty");
    // A negative room skips the fit check, so only emptiness is refused then.
    if (room >= 0 && imageSize > room)
        return QStringLiteral("The program image (%1 bytes) does not fit below the bootloader (%2 bytes)")
            .arg(imageSize).arg(room);
    return {};
}

QByteArray ReadStream(QIODevice* stream, qint64 maxBytes, bool* tooLarge)
{
    if (tooLarge)
        *tooLarge = false;
    QByteArray all;
    if (!stream)
        return all;
    // Reading always restarts at position 0, whatever the stream's position was.
    stream->seek(0);
    constexpr qint64 Block = 1024 * 1024;
    for (;;) {
        const QByteArray chunk = stream->read(Block);
        if (chunk.isEmpty())
            break;
        // Checked before appending, so the content kept never exceeds maxBytes; on refusal the
        // caller gets an empty array.
        if (maxBytes >= 0 && all.size() + chunk.size() > maxBytes) {
            if (tooLarge)
                *tooLarge = true;
            return {};
        }
        all.append(chunk);
    }
    return all;
}

} // namespace ProgramImage

using namespace ProgramImage;

void TProgramImage::Clear()
{
    // WsadLength is left as it was.
    WsadBIN.clear();
    WsadHEX.clear();
}

TImageLoad TProgramImage::SetHex(const QByteArray& text, qsizetype limit)
{
    // The text is converted before the old image is cleared, and the clear comes before any
    // outcome is kept: a refused load leaves both members empty.
    const THexConversion c = ConvertIntelHex(text, limit);
    Clear();
    TImageLoad r;
    if (!c.ok()) {
        r.Status = TImageLoad::Refused;
        r.Line = c.ErrorLine;
        r.Message = c.Error;
    } else if (c.HexText.isEmpty()) {
        r.Status = TImageLoad::Empty;
        r.Message = QStringLiteral("The file holds no program data");
    } else {
        WsadHEX = c.HexText;
        r.Status = TImageLoad::Loaded;
    }
    return r;
}

TImageLoad TProgramImage::SetBin(const QByteArray& bytes)
{
    Clear();
    TImageLoad r;
    if (bytes.isEmpty()) {
        r.Status = TImageLoad::Empty;
        r.Message = QStringLiteral("The file is empty");
    } else {
        WsadBIN = bytes;
        r.Status = TImageLoad::Loaded;
    }
    return r;
}

TImageLoad TProgramImage::Load(QIODevice* source, bool hex, qsizetype limit)
{
    if (limit < 0 || limit > MaxImageSize)
        limit = MaxImageSize;
    // Raw bytes beyond the flash, or HEX text beyond any flash, are refused before they are read.
    const qint64 cap = hex ? MaxHexFileSize : qint64(limit);
    bool tooLarge = false;
    const QByteArray content = ReadStream(source, cap, &tooLarge);
    if (tooLarge) {
        Clear();
        TImageLoad r;
        r.Status = TImageLoad::Refused;
        r.Message = hex ? QStringLiteral("The file is too large (more than %1 bytes)").arg(cap)
                        : QStringLiteral("The file is larger than the flash (%1 bytes)").arg(cap);
        return r;
    }
    return hex ? SetHex(content, limit) : SetBin(content);
}

TImageLoad TProgramImage::LoadFile(const QString& fname, bool hex, qsizetype limit)
{
    QFile f(fname);
    TImageLoad r;
    // A missing or unopenable file returns with Status Missing and leaves the current image and
    // WsadLength untouched.
    if (!QFileInfo(fname).isFile() || !f.open(QIODevice::ReadOnly)) {
        r.Message = QStringLiteral("Cannot read the file %1").arg(fname); // Missing: nothing changes
        return r;
    }
    r = Load(&f, hex, limit);
    // HEX text holds two digits per byte, so half its length is the image size.
    WsadLength = int(hex ? WsadHEX.size() / 2 : WsadBIN.size());
    if (!r.Message.isEmpty())
        r.Message = fname + QStringLiteral(": ") + r.Message;
    return r;
}

TImageLoad TProgramImage::ReadHexFromFile(const QString& fname, qsizetype limit)
{
    return LoadFile(fname, true, limit);
}

TImageLoad TProgramImage::ReadBinFromFile(const QString& fname, qsizetype limit)
{
    return LoadFile(fname, false, limit);
}

TImageLoad TProgramImage::LoadBINfromStream(QIODevice* astream, qsizetype limit)
{
    return Load(astream, false, limit);
}

TImageLoad TProgramImage::LoadHEXfromStream(QIODevice* astream, qsizetype limit)
{
    return Load(astream, true, limit);
}

QString TProgramImage::StreamToString(QIODevice* aStream)
{
    // Reads the whole stream with no size cap.
    return CodePage::AnsiToString(ReadStream(aStream));
}
