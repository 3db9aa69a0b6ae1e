// The .sbin coders, the version marker and the versioned names, on real files.
#include "SbinCoder.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace TestFiles;

class TstSbinCoder : public QObject
{
    Q_OBJECT
    QTemporaryDir FDir;
    // Every path lives in the one temporary directory owned by the test object, so all test
    // functions and data rows share it, and a later row overwrites files of the same name.
    QString path(const QString& name) const { return FDir.filePath(name); }

private slots:
    void abcExample()
    {
        // Each encoded byte is the plain byte XOR the previous encoded byte, and the first is
        // XORed with 0: 0x61 stays 0x61, 0x62 ^ 0x61 = 0x03, 0x63 ^ 0x03 = 0x60.
        QCOMPARE(Sbin::Encode("abc"), QByteArray("\x61\x03\x60"));
        QCOMPARE(Sbin::Decode(QByteArray("\x61\x03\x60")), QByteArray("abc"));
        // The file decoder must agree with the in-memory one on the same three bytes.
        QVERIFY(writeFile(path("abc.sbin"), QByteArray("\x61\x03\x60")));
        const TDecrFResult r = DecrF(path("abc.sbin"), path("abc.bin"));
        QVERIFY(r.Ok);
        QCOMPARE(readFile(path("abc.bin")), QByteArray("abc"));
    }

    void emptyAndOneByte_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        // A single byte is XORed with 0 only, so its encoded file must equal the input.
        QTest::newRow("one byte") << QByteArray("\xA5", 1);
    }
    void emptyAndOneByte()
    {
        QFETCH(QByteArray, content);
        QVERIFY(writeFile(path("in"), content));
        QVERIFY(QFile::exists(path("in")));
        // EncrF signals success with an empty error string.
        QCOMPARE(EncrF(path("in"), path("enc")), QString());
        QCOMPARE(readFile(path("enc")), content);
        QList<int> lines;
        const TDecrFResult r = DecrF(path("enc"), path("dec"), {}, [&](int q) { lines << q; });
        QVERIFY(r.Ok);
        QVERIFY(QFile::exists(path("dec")));
        QCOMPARE(readFile(path("dec")), content);
        // For size 0 or 1, q is 0, and position 1 is not below the size, so no progress line may
        // be reported.
        QVERIFY(lines.isEmpty());
        // The time text is whole seconds, then " : ", then exactly three digits of milliseconds,
        // e.g. "0s : 004ms".
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+s : \\d{3}ms$")).match(r.TimeText).hasMatch(), qPrintable(r.TimeText));
    }

    // Each line follows its own byte: q+1, 2q+1, 3q+1 for q = size / 4, when the file has it.
    void progressLines_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QList<qint64>>("positions");
        // For size 2 or 3, q = 0 and all three positions are 1, and they are still listed three
        // times.
        QTest::newRow("2") << 2 << QList<qint64>{1, 1, 1};
        QTest::newRow("3") << 3 << QList<qint64>{1, 1, 1};
        // A position is kept only while it is below the size: q = 1 gives 2, 3 and 4, and 4 is
        // dropped.
        QTest::newRow("4") << 4 << QList<qint64>{2, 3};
        QTest::newRow("5") << 5 << QList<qint64>{2, 3, 4};
        // The size is 3145733, so q = 786433, giving 786434, 1572867 and 2359300.
        QTest::newRow("3 MiB + 5") << (3 << 20) + 5 << QList<qint64>{786434, 1572867, 2359300};
    }
    void progressLines()
    {
        QFETCH(int, size);
        QFETCH(QList<qint64>, positions);
        QCOMPARE(Sbin::ProgressPositions(size), positions);
        // The decoder reports them in order, and only after the byte is decoded.
        QVERIFY(writeFile(path("p.sbin"), randomBytes(size, 5)));
        QList<int> quarters;
        DecrF(path("p.sbin"), path("p.bin"), {}, [&](int q) { quarters << q; });
        QList<int> expected;
        // The callback must receive 1, 2, 3 and so on, once per position, so size 2 with its three
        // equal positions still yields three calls.
        for (int i = 1; i <= positions.size(); ++i)
            expected << i;
        QCOMPARE(quarters, expected);
        QCOMPARE(Sbin::ProgressLine(1), QStringLiteral("Preparing VELMO.CERTIFICATE \"data.cert\", please wait..."));
        QCOMPARE(Sbin::ProgressLine(2), QStringLiteral("Checking *.SBIN (Secure-BIN file), please wait..."));
        QCOMPARE(Sbin::ProgressLine(3), QStringLiteral("Comparing cert files with policy manager, please wait..."));
    }

    // Sizes around the word and block seams, for the in-memory and the file coders.
    void roundTrip_data()
    {
        QTest::addColumn<int>("size");
        // The sizes sit one below, at and one above 8 and 16, near 4 KiB and 64 KiB, and on either
        // side of 1 MiB and 3 MiB.
        for (int size : {7, 8, 9, 15, 16, 17, 4095, 65537, (1 << 20) - 1, (1 << 20) + 9, 3 * (1 << 20) + 3})
            QTest::newRow(qPrintable(QString::number(size))) << size;
    }
    void roundTrip()
    {
        QFETCH(int, size);
        const QByteArray plain = randomBytes(size, quint32(size));
        // Against the definition, byte by byte.
        QByteArray expected(size, Qt::Uninitialized);
        uchar prev = 0;
        for (int i = 0; i < size; ++i)
            expected[i] = char(prev = uchar(plain[i]) ^ (i ? prev : 0));
        QCOMPARE(Sbin::Encode(plain), expected);
        QVERIFY(writeFile(path("r.bin"), plain));
        // The encoded file is compared with the reference, not only round-tripped, so a coder that
        // decoded its own wrong output would still fail.
        QCOMPARE(EncrF(path("r.bin"), path("r.sbin")), QString());
        QCOMPARE(readFile(path("r.sbin")), expected);
        const TDecrFResult r = DecrF(path("r.sbin"), path("r.out"));
        QVERIFY(r.Ok);
        QCOMPARE(readFile(path("r.out")), plain);
        QCOMPARE(Sbin::Decode(expected), plain);
    }

    void failuresAreReported()
    {
        // A missing input must fail with an error that names the file.
        TDecrFResult r = DecrF(path("missing.sbin"), path("x"));
        QVERIFY(!r.Ok);
        QVERIFY(r.Error.contains(QStringLiteral("missing.sbin")));
        QVERIFY(!EncrF(path("missing.bin"), path("y")).isEmpty());
        QVERIFY(writeFile(path("s.sbin"), "abc"));
        // The input is valid here, but an output inside a folder that does not exist must still
        // fail with a non-empty error.
        r = DecrF(path("s.sbin"), path("no/such/folder/out"));
        QVERIFY(!r.Ok);
        QVERIFY(!r.Error.isEmpty());
        const TFirmwareVersionResult v = ReadFirmwareVersion(path("missing.bin"));
        QVERIFY(v.Version.isEmpty());
        // A missing image gives an empty version and an error that begins with the fixed
        // load-failure prefix.
        QVERIFY(v.Error.startsWith(QStringLiteral("Błąd wczytywania pliku: ")));
    }

    void stopLeavesTheOutputShort()
    {
        QVERIFY(writeFile(path("big.sbin"), randomBytes(3 << 20, 9)));
        std::atomic<bool> closing{false};
        int blocks = 0;
        // The stop check counts its calls and answers true from the second call on, after which
        // the decoder must report Stopped and not Ok.
        const TDecrFResult r = DecrF(path("big.sbin"), path("big.bin"), [&] {
            if (++blocks == 2)
                closing = true;
            return closing.load();
        });
        QVERIFY(r.Stopped);
        QVERIFY(!r.Ok);
        // The output is left shorter than the 3 MiB input, and the elapsed time is still filled
        // in.
        QVERIFY(QFileInfo(path("big.bin")).size() < (3 << 20));
        QVERIFY(!r.TimeText.isEmpty());
    }

    void versionMarker_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QString>("version");
        // The marker is "#VFVER!" followed by the text up to the next '!' or the end of the image.
        QTest::newRow("with !") << QByteArray("xx#VFVER!1.7!yy") << QStringLiteral("1.7");
        QTest::newRow("at the end") << QByteArray("xx#VFVER!1.7") << QStringLiteral("1.7");
        QTest::newRow("second ignored") << QByteArray("#VFVER!1.7!..#VFVER!2.0!") << QStringLiteral("1.7");
        // Without a '!' right after "#VFVER" there is no marker, and the version is empty.
        QTest::newRow("none") << QByteArray("#VFVER1.7!") << QString();
        // The marker bytes are read as Windows-1250, where 0xB9 and 0xE6 are ą and ć.
        QTest::newRow("windows-1250") << QByteArray("#VFVER!\xB9\xE6!") << QStringLiteral("ąć");
    }
    void versionMarker()
    {
        QFETCH(QByteArray, image);
        QFETCH(QString, version);
        QCOMPARE(Sbin::FindVersionMarker(image), version);
        // 3000 bytes of padding keep the marker away from the start of the file.
        QVERIFY(writeFile(path("v.bin"), QByteArray(3000, 'x') + image));
        const TFirmwareVersionResult r = ReadFirmwareVersion(path("v.bin"));
        QVERIFY(r.Error.isEmpty());
        QCOMPARE(r.Version, version);
    }

    void names()
    {
        // Dots in the version become underscores and ".bin" becomes ".sbin"; a version without
        // dots is used as it is.
        QCOMPARE(Sbin::SbinFileName(QStringLiteral("user2.bin"), QStringLiteral("1.7")), QStringLiteral("user2_1_7.sbin"));
        QCOMPARE(Sbin::SbinFileName(QStringLiteral("user2.bin"), QStringLiteral("17")), QStringLiteral("user2_17.sbin"));
        QCOMPARE(Sbin::SbinFileName(QStringLiteral("user1.bin"), QStringLiteral("1.2.3")), QStringLiteral("user1_1_2_3.sbin"));
        QCOMPARE(Sbin::FirmwareZipName(QStringLiteral("1.7")), QStringLiteral("user_1_7.zip"));
    }

    void versionsThatWouldLeadElsewhere_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("refused");
        QTest::newRow("1.7") << QStringLiteral("1.7") << false;
        // Letters, hyphens and an inner blank are accepted.
        QTest::newRow("1.7-beta 2") << QStringLiteral("1.7-beta 2") << false;
        // Refused: any slash or backslash, "..", even inside a version, empty or all-blank text,
        // and control characters such as a trailing newline.
        QTest::newRow("slash") << QStringLiteral("1/../../x") << true;
        QTest::newRow("backslash") << QStringLiteral("1\\x") << true;
        QTest::newRow("dot dot") << QStringLiteral("..") << true;
        QTest::newRow("dots inside") << QStringLiteral("1..7") << true;
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("blank") << QStringLiteral("  ") << true;
        QTest::newRow("control") << QStringLiteral("1.7\n") << true;
    }
    void versionsThatWouldLeadElsewhere()
    {
        QFETCH(QString, version);
        QFETCH(bool, refused);
        // VersionRefusal returns a non-empty reason only for a refused version.
        QCOMPARE(!Sbin::VersionRefusal(version).isEmpty(), refused);
    }
};

QTEST_GUILESS_MAIN(TstSbinCoder)
#include "tst_sbincoder.moc"
