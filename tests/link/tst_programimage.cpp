// Program image loading: the Intel HEX reader (one record at a time and whole files), raw files and
// streams, and the checks that keep a refused or empty image away from an upload.
#include "CodePage.h"
#include "ProgramImage.h"
#include "TestFiles.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

using namespace ProgramImage;

namespace {

// A well-formed record: ":" count address type data checksum (upper-case digits).
QByteArray rec(int type, int address, const QByteArray& data)
{
    // Builds the record bytes and then the checksum, which is the two's complement of their sum.
    // For data(0, "01020304") the bytes 04 00 00 00 01 02 03 04 sum to 14, and (256 - 14) % 256 =
    // 242 = F2, which gives ":0400000001020304F2". Only the low 16 bits of address are written.
    QByteArray bytes;
    bytes.append(char(data.size()));
    bytes.append(char(address >> 8));
    bytes.append(char(address & 0xFF));
    bytes.append(char(type));
    bytes.append(data);
    int sum = 0;
    for (char c : bytes)
        sum += quint8(c);
    // The outer % 256 turns a sum that is a multiple of 256 into a checksum of 0 instead of 256.
    bytes.append(char((256 - sum % 256) % 256));
    // toHex writes lower-case digits, so toUpper gives the upper-case form of the records used in
    // these tests.
    return ':' + bytes.toHex().toUpper();
}

// A type-0 data record, with its payload given as hex digits.
QByteArray data(int address, const QByteArray& hexBytes) { return rec(0, address, QByteArray::fromHex(hexBytes)); }
// The end-of-file record: no data, type 01, checksum FF.
const QByteArray kEof = ":00000001FF";

// The same record with its checksum moved by delta.
QByteArray withChecksumOff(const QByteArray& record, int delta)
{
    const int cs = record.right(2).toInt(nullptr, 16);
    // Adding 256 before the modulo keeps a negative delta in range, so 00 moved by -1 gives FF.
    // rightJustified keeps two digits, so 5 is written "05".
    return record.left(record.size() - 2) + QByteArray::number((cs + delta + 256) % 256, 16).rightJustified(2, '0').toUpper();
}

// Joins with '\n' and also ends the last line, so every record, end record included, has a line
// end after it.
QByteArray lines(const QList<QByteArray>& l) { return l.join('\n') + '\n'; }

} // namespace

class TstProgramImage : public QObject
{
    Q_OBJECT

private slots:
    void lineValues_data();
    void lineValues();
    void convert_data();
    void convert();
    void hugeAddressIsRefusedWithoutAllocating();
    void refusedAtItsLineWithoutReadingOn();
    void tooManyLines();

    void readHexFromFile();
    void refusedFileLeavesNoImage();
    void missingFileChangesNothing();
    void emptyFilesAreNotSuccess_data();
    void emptyFilesAreNotSuccess();
    void binLoads();
    void streams();
    void streamToString();

    void imageForUpload();
};

void TstProgramImage::lineValues_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("value");
    // The rows map ParseHexLine's Value codes: 0 for an accepted data record, 1 for the end
    // record, -1 for no colon, -2 for an unknown type, -3 for a wrong checksum, and -4 for a line
    // that cannot be read as a record.
    QTest::newRow("data record") << QByteArray(":0400000001020304F2") << 0;
    QTest::newRow("end of file") << kEof << 1;
    QTest::newRow("text after the checksum is ignored") << QByteArray(":0400000001020304F2  ; note") << 0;
    QTest::newRow("no colon") << QByteArray("0400000001020304F2") << -1;
    QTest::newRow("unknown type") << QByteArray(":00000006FA") << -2;
    QTest::newRow("wrong checksum") << QByteArray(":0400000001020304F3") << -3;
    QTest::newRow("empty line") << QByteArray() << -4;
    QTest::newRow("bad digit in the data") << QByteArray(":04000000010G0304F2") << -4;
    // The count 10 asks for 16 data bytes, but only 4 follow, so the line is unreadable (-4)
    // rather than a checksum failure.
    QTest::newRow("count longer than the line") << QByteArray(":1000000001020304F2") << -4;
    QTest::newRow("checksum missing") << QByteArray(":0400000001020304") << -4;
    // The line parser accepts a type-4 address record with the same value 0 as a data record.
    QTest::newRow("extended linear address") << rec(4, 0, QByteArray::fromHex("0001")) << 0;
}

void TstProgramImage::lineValues()
{
    QFETCH(QByteArray, line);
    QFETCH(int, value);
    QCOMPARE(ParseHexLine(line).Value, value);
}

void TstProgramImage::convert_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qsizetype>("limit");
    QTest::addColumn<QByteArray>("hex");  // expected image as digits; empty when refused
    QTest::addColumn<int>("errorLine");   // -1: accepted; 0: refused as a whole

    // MaxImageSize is the largest limit, so these rows test the records themselves and not the
    // size.
    const qsizetype any = MaxImageSize;
    // HexText is the image as hex digits, and Image is the same image as bytes.
    QTest::newRow("two-line example") << QByteArray(":0400000001020304F2\r\n:00000001FF\r\n") << any
                                      << QByteArray("01020304") << -1;
    QTest::newRow("no final line end") << QByteArray(":0400000001020304F2\n:00000001FF") << any
                                       << QByteArray("01020304") << -1;
    // Digits are kept as written, so HexText stays lower case. Image is still compared through
    // fromHex.
    QTest::newRow("lower-case digits kept") << lines({":04000000aabbccddee", kEof}) << any
                                            << QByteArray("aabbccdd") << -1;
    // A lone end record converts without error to an empty image. The file loaders report this
    // same text as Empty further down.
    QTest::newRow("only the end record") << lines({kEof}) << any << QByteArray() << -1;
    // Without an end record the text is refused as a whole: ErrorLine is 0 and the message has no
    // line prefix.
    QTest::newRow("no end record") << lines({data(0, "01020304")}) << any << QByteArray() << 0;
    QTest::newRow("empty text") << QByteArray() << any << QByteArray() << 0;
    QTest::newRow("two end records") << lines({data(0, "0102"), kEof, kEof}) << any << QByteArray() << 3;
    QTest::newRow("data after the end record") << lines({kEof, data(0, "0102")}) << any << QByteArray() << 2;
    QTest::newRow("wrong checksum") << lines({data(0, "0102"), withChecksumOff(data(2, "0304"), 1), kEof}) << any
                                    << QByteArray() << 2;
    // Each record stands on its own: one checksum too high and one too low do not cancel out.
    QTest::newRow("two wrong checksums") << lines({withChecksumOff(data(0, "0102"), 1), withChecksumOff(data(2, "0304"), -1), kEof})
                                         << any << QByteArray() << 1;
    // A blank line is not skipped: it is refused at its own line, 2.
    QTest::newRow("blank line") << lines({data(0, "0102"), "", data(2, "0304"), kEof}) << any << QByteArray() << 2;
    QTest::newRow("no colon") << lines({data(0, "0102"), "hello", kEof}) << any << QByteArray() << 2;
    QTest::newRow("unknown type") << lines({rec(6, 0, "\x01"), kEof}) << any << QByteArray() << 1;
    QTest::newRow("out-of-order addresses") << lines({data(4, "05060708"), data(0, "01020304"), kEof}) << any
                                            << QByteArray("0102030405060708") << -1;
    // Bytes 2 to 4 lie between the two records and become FF. That gives 01 02, then FF FF FF,
    // then 06 07.
    QTest::newRow("gap filled with FF") << lines({data(0, "0102"), data(5, "0607"), kEof}) << any
                                        << QByteArray("0102FFFFFF0607") << -1;
    // The image always starts at address 0, so the two bytes below the first record are FF.
    QTest::newRow("first record above zero") << lines({data(2, "0304"), kEof}) << any
                                             << QByteArray("FFFF0304") << -1;
    // The second record rewrites bytes 2 and 3, and overlapping is refused at that record's line.
    QTest::newRow("overlapping records") << lines({data(0, "01020304"), data(2, "0A0B"), kEof}) << any
                                         << QByteArray() << 2;
    QTest::newRow("record ends at the limit") << lines({data(4, "05060708"), kEof}) << qsizetype(8)
                                              << QByteArray("FFFFFFFF05060708") << -1;
    QTest::newRow("record runs past the limit") << lines({data(0, "0102"), data(6, "07080910"), kEof}) << qsizetype(8)
                                                << QByteArray() << 2;
    // A segment value of 0x0001 moves the base to 0x10 (16 times the segment). The image is
    // therefore 16 FF bytes, 32 'F' digits, followed by AB.
    QTest::newRow("extended segment address") << lines({rec(2, 0, QByteArray::fromHex("0001")), data(0, "AB"), kEof}) << any
                                              << QByteArray(32, 'F') + "AB" << -1;
    QTest::newRow("extended linear address past the limit")
        << lines({rec(4, 0, QByteArray::fromHex("0001")), data(0, "AB"), kEof}) << qsizetype(0x8000) << QByteArray() << 2;
    // A record's address is 16 bits: going on past 0xFFFF takes an extended address record.
    QTest::newRow("record runs past 0xFFFF") << lines({data(0, "01"), data(0xFFF8, "00112233445566778899AABBCCDDEEFF"), kEof})
                                             << any << QByteArray() << 2;
    QTest::newRow("record runs past 0xFFFF after an address record")
        << lines({rec(4, 0, QByteArray::fromHex("0002")), data(0xFFFE, "010203"), kEof}) << any << QByteArray() << 2;
    // 4 bytes from 0xFFFC end exactly at 0x10000, which is allowed. The image is 0xFFFC FF bytes
    // followed by the four data bytes.
    QTest::newRow("record ends at 0xFFFF") << lines({data(0xFFFC, "01020304"), kEof}) << any
                                           << QByteArray(2 * 0xFFFC, 'F') + "01020304" << -1;
    // The type-4 record moves the base to 0x10000, so 03 04 land right after the 01 02 at 0xFFFE
    // and 0xFFFF.
    QTest::newRow("next segment through an address record")
        << lines({data(0xFFFE, "0102"), rec(4, 0, QByteArray::fromHex("0001")), data(0, "0304"), kEof}) << any
        << QByteArray(2 * 0xFFFE, 'F') + "01020304" << -1;
    QTest::newRow("address record of the wrong length") << lines({rec(4, 0, "\x01"), kEof}) << any << QByteArray() << 1;
    // A type-5 record is accepted and leaves the image unchanged.
    QTest::newRow("start address ignored") << lines({data(0, "01"), rec(5, 0, QByteArray::fromHex("00001234")), kEof}) << any
                                           << QByteArray("01") << -1;
}

void TstProgramImage::convert()
{
    QFETCH(QByteArray, text);
    QFETCH(qsizetype, limit);
    QFETCH(QByteArray, hex);
    QFETCH(int, errorLine);

    const THexConversion c = ConvertIntelHex(text, limit);
    if (errorLine < 0) {
        QVERIFY2(c.ok(), qPrintable(c.Error));
        QCOMPARE(c.HexText, hex);
        QCOMPARE(c.Image, QByteArray::fromHex(hex));
    } else {
        QVERIFY(!c.ok());
        QCOMPARE(c.ErrorLine, errorLine);
        // Only a refusal with a line number must start its message with "Line N: ". A whole-text
        // refusal (ErrorLine 0) is not checked for a prefix.
        if (errorLine > 0)
            QVERIFY2(c.Error.startsWith(QStringLiteral("Line %1: ").arg(errorLine)), qPrintable(c.Error));
        // A refused conversion returns neither digits nor bytes.
        QVERIFY(c.HexText.isEmpty());
        QVERIFY(c.Image.isEmpty());
    }
}

void TstProgramImage::hugeAddressIsRefusedWithoutAllocating()
{
    // The top of the 32-bit address space: honouring it blindly would ask for 4 GiB.
    const QByteArray text = lines({rec(4, 0, QByteArray::fromHex("FFFF")), data(0xFFF0, "01"), kEof});
    const THexConversion c = ConvertIntelHex(text);
    QVERIFY(!c.ok());
    QCOMPARE(c.ErrorLine, 2);
    QVERIFY(c.Error.contains(QStringLiteral("0xfffffff0")));
}

namespace {
// Peak resident memory of this process since the last reset, in KiB (-1 when unknown).
qint64 peakKiB()
{
    // Linux only: VmHWM in /proc/self/status is the peak resident size in kB. mid(6) drops
    // "VmHWM:", and the first word left is the number.
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}
bool resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    // On Linux, writing "5" to clear_refs resets the peak resident size. The write must report
    // exactly one byte.
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}
} // namespace

void TstProgramImage::refusedAtItsLineWithoutReadingOn()
{
    // 8 MiB of line ends: line 1 is refused, and the rest of the text costs nothing. (Splitting
    // it into lines first took about 24 bytes per input byte.)
    const QByteArray text(8 * 1024 * 1024, '\n');
    QTemporaryDir dir;
    const QString path = dir.filePath("ends.hex");
    QVERIFY(TestFiles::writeFile(path, text));
    // Where the peak cannot be reset, peakKiB would measure older allocations, so the test skips
    // itself.
    if (!resetPeak())
        QSKIP("the peak memory of a process cannot be reset here");
    const qint64 before = peakKiB();
    const THexConversion c = ConvertIntelHex(text);
    const qint64 grown = peakKiB() - before;
    QCOMPARE(c.ErrorLine, 1);
    QVERIFY2(c.Error.startsWith(QStringLiteral("Line 1: not a valid record")), qPrintable(c.Error));
    // The conversion may raise the peak by less than 2 MiB, a quarter of the input's size.
    QVERIFY2(grown < 2 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    TProgramImage img;
    // Loading from a file refuses at the same line, with the status Refused.
    const TImageLoad r = img.ReadHexFromFile(path);
    QCOMPARE(r.Status, TImageLoad::Refused);
    QCOMPARE(r.Line, 1);
}

void TstProgramImage::tooManyLines()
{
    // Records that hold nothing are good records, but no program needs millions of lines: the
    // first line past the cap is refused with its number.
    const QByteArray empty = ":0000000000\n";
    QByteArray text;
    // The final size is known, so one reservation avoids regrowing the buffer about MaxHexLines
    // times.
    text.reserve(empty.size() * (MaxHexLines + 1) + kEof.size());
    for (int i = 0; i <= MaxHexLines; ++i)
        text += empty;
    text += kEof;
    const THexConversion c = ConvertIntelHex(text);
    QVERIFY(!c.ok());
    // The loop writes MaxHexLines + 1 empty records, so the last of them is the first line past
    // the cap.
    QCOMPARE(c.ErrorLine, MaxHexLines + 1);
    // One line fewer (with the end record as the last line) is within the cap.
    text.remove(0, 2 * empty.size());
    const THexConversion within = ConvertIntelHex(text);
    QVERIFY2(within.ok(), qPrintable(within.Error));
}

void TstProgramImage::readHexFromFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("prog.hex");
    QVERIFY(TestFiles::writeFile(path, ":0400000001020304F2\r\n:00000001FF\r\n"));
    TProgramImage img;
    // A stale raw image is set first, to show that a HEX load clears WsadBIN.
    img.WsadBIN = "stale";
    const TImageLoad r = img.ReadHexFromFile(path);
    QVERIFY2(bool(r), qPrintable(r.Message));
    QCOMPARE(img.WsadHEX, QByteArray("01020304"));
    // WsadLength counts bytes: the 8 digits in WsadHEX are 4 bytes.
    QCOMPARE(img.WsadLength, 4);
    QVERIFY(img.WsadBIN.isEmpty());
}

void TstProgramImage::refusedFileLeavesNoImage()
{
    QTemporaryDir dir;
    const QString good = dir.filePath("good.hex");
    const QString bad = dir.filePath("bad.hex");
    QVERIFY(TestFiles::writeFile(good, lines({data(0, "01020304"), kEof})));
    QVERIFY(TestFiles::writeFile(bad, lines({data(0, "0102"), data(2, "0304"), withChecksumOff(data(4, "05"), 3), kEof})));
    TProgramImage img;
    // A good load first gives the refused load below an image to clear.
    QVERIFY(img.ReadHexFromFile(good));

    const TImageLoad r = img.ReadHexFromFile(bad);
    QVERIFY(!r);
    QCOMPARE(r.Status, TImageLoad::Refused);
    QCOMPARE(r.Line, 3);
    QVERIFY2(r.Message.contains(QStringLiteral("bad.hex: Line 3: wrong checksum")), qPrintable(r.Message));
    // A refused file clears the previous image and sets the length to 0, instead of leaving the
    // old image in place.
    QVERIFY(img.IsEmpty());
    QCOMPARE(img.WsadLength, 0);

    // A raw file larger than the target's flash is refused the same way.
    const QString big = dir.filePath("big.bin");
    // 2049 bytes against a limit of 2048: one byte too many is refused.
    QVERIFY(TestFiles::writeFile(big, QByteArray(2049, '\x11')));
    // The HEX text is loaded as a raw file here, which only gives the image something to clear.
    QVERIFY(img.ReadBinFromFile(good));
    const TImageLoad rb = img.ReadBinFromFile(big, 2048);
    QCOMPARE(rb.Status, TImageLoad::Refused);
    QVERIFY(img.IsEmpty());
    QCOMPARE(img.WsadLength, 0);
}

void TstProgramImage::missingFileChangesNothing()
{
    QTemporaryDir dir;
    TProgramImage img;
    // A preset image, to show that a missing file, whether HEX, BIN or a directory path, reports
    // Missing and keeps the image and its length as they were.
    img.WsadHEX = "0102";
    img.WsadLength = 2;
    for (const TImageLoad& r : {img.ReadHexFromFile(dir.filePath("none.hex")), img.ReadBinFromFile(dir.filePath("none.bin")),
                                img.ReadBinFromFile(dir.path())}) {
        QVERIFY(!r);
        QCOMPARE(r.Status, TImageLoad::Missing);
        QVERIFY(!r.Message.isEmpty());
    }
    QCOMPARE(img.WsadHEX, QByteArray("0102"));
    QCOMPARE(img.WsadLength, 2);
}

void TstProgramImage::emptyFilesAreNotSuccess_data()
{
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty BIN file") << false << QByteArray();
    QTest::newRow("HEX file with only the end record") << true << lines({kEof});
    // An empty data record adds no bytes, so the image is still empty and the status is Empty.
    QTest::newRow("HEX file with an empty data record") << true << lines({":00000000" "00", kEof});
}

void TstProgramImage::emptyFilesAreNotSuccess()
{
    QFETCH(bool, hex);
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath("empty");
    QVERIFY(TestFiles::writeFile(path, content));
    TProgramImage img;
    img.WsadBIN = "old";
    img.WsadLength = 3;
    // As with a refusal, an Empty result clears the old image and sets its length to 0.
    const TImageLoad r = hex ? img.ReadHexFromFile(path) : img.ReadBinFromFile(path);
    QVERIFY(!r);
    QCOMPARE(r.Status, TImageLoad::Empty);
    QVERIFY(!r.Message.isEmpty());
    QVERIFY(img.IsEmpty());
    QCOMPARE(img.WsadLength, 0);
}

void TstProgramImage::binLoads()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("prog.bin");
    const QByteArray bytes = TestFiles::randomBytes(3000, 7);
    QVERIFY(TestFiles::writeFile(path, bytes));
    TProgramImage img;
    img.WsadHEX = "AA";
    // An image exactly as long as the limit of 3000 is accepted. The load also clears the HEX
    // image set just before.
    QVERIFY(img.ReadBinFromFile(path, 3000));
    QCOMPARE(img.WsadBIN, bytes);
    QCOMPARE(img.WsadLength, 3000);
    QVERIFY(img.WsadHEX.isEmpty());
}

void TstProgramImage::streams()
{
    TProgramImage img;
    // The stream loaders leave WsadLength untouched: it stays 77 after each load below.
    img.WsadLength = 77;
    QBuffer bin;
    bin.setData(QByteArray("\x00\x01\xFF\x80", 4));
    QVERIFY(bin.open(QIODevice::ReadOnly));
    bin.seek(3); // the loaders read from the start whatever the position
    QVERIFY(img.LoadBINfromStream(&bin));
    QCOMPARE(img.WsadBIN, QByteArray("\x00\x01\xFF\x80", 4));
    QCOMPARE(img.WsadLength, 77);

    QBuffer hex;
    hex.setData(lines({data(0, "0A0B"), kEof}));
    QVERIFY(hex.open(QIODevice::ReadOnly));
    // Position 5 is mid-record, so the HEX loader must read from the start to get 0A0B.
    hex.seek(5);
    QVERIFY(img.LoadHEXfromStream(&hex));
    QCOMPARE(img.WsadHEX, QByteArray("0A0B"));
    QVERIFY(img.WsadBIN.isEmpty());
    QCOMPARE(img.WsadLength, 77);

    QBuffer bad;
    bad.setData(lines({data(0, "0A0B")}));
    QVERIFY(bad.open(QIODevice::ReadOnly));
    // A stream with no end record is refused and clears the image. A null stream is reported as
    // Empty.
    QCOMPARE(img.LoadHEXfromStream(&bad).Status, TImageLoad::Refused);
    QVERIFY(img.IsEmpty());
    QCOMPARE(img.LoadBINfromStream(nullptr).Status, TImageLoad::Empty);
}

void TstProgramImage::streamToString()
{
    QCOMPARE(TProgramImage::StreamToString(nullptr), QString());
    // Every byte value, past one 1 MiB block, survives the trip to text and back.
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    // 4096 × 256 bytes is 1 MiB, and the extra 256 bytes run past that first block.
    QByteArray content = all.repeated(4096) + all; // 1 MiB + 256 bytes
    QBuffer b(&content);
    QVERIFY(b.open(QIODevice::ReadOnly));
    // Reading starts from the beginning despite the seek, so the text covers all of content.
    b.seek(1000);
    const QString text = TProgramImage::StreamToString(&b);
    QCOMPARE(text.size(), content.size());
    // Each byte becomes one character and converts back to the same byte, for all 256 values.
    QCOMPARE(CodePage::StringToAnsi(text), content);
}

void TstProgramImage::imageForUpload()
{
    QByteArray img;
    QString why;
    // A non-empty raw image is used as it is, and the hex text is ignored.
    QVERIFY(BuildImage("raw", "0102", &img, &why));
    QCOMPARE(img, QByteArray("raw"));
    // With no raw image, the hex digits are decoded, in either case: "0aFF" gives 0A FF.
    QVERIFY(BuildImage({}, "0aFF", &img, &why));
    QCOMPARE(img, QByteArray("\x0A\xFF"));
    // An odd number of digits is refused: the output is cleared and a reason is set. A "0x" prefix
    // is refused as well.
    QVERIFY(!BuildImage({}, "0aF", &img, &why));
    QVERIFY(img.isEmpty());
    QVERIFY(!why.isEmpty());
    QVERIFY(!BuildImage({}, "0x12", &img, &why));

    // The text is read as hex, with surrounding spaces trimmed. Text that is not a number gives
    // -1.
    QCOMPARE(ApplicationSpace(QStringLiteral("7000")), qint64(0x7000));
    QCOMPARE(ApplicationSpace(QStringLiteral(" 1F000 ")), qint64(0x1F000));
    QCOMPARE(ApplicationSpace(QStringLiteral("boot")), qint64(-1));

    // An empty reason means the upload may go ahead. A zero-length image and an image larger than
    // the space are refused. A space of -1 refuses nothing.
    QVERIFY(!UploadRefusal(0, 0x7000).isEmpty());
    QVERIFY(!UploadRefusal(0x7001, 0x7000).isEmpty());
    QVERIFY(UploadRefusal(0x7000, 0x7000).isEmpty());
    QVERIFY(UploadRefusal(300, -1).isEmpty());
}

QTEST_GUILESS_MAIN(TstProgramImage)
#include "tst_programimage.moc"
