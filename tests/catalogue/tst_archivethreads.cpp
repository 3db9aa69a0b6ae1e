// TZipThread and TUnzipThread on real archives, including hostile ones made here with libzip.
#include "TestFiles.h"
#include "UnZipThreadU.h"
#include "ZipThreadU.h"

#include <QDir>
#include <QDirIterator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <sys/stat.h>
#include <zip.h>

using namespace TestFiles;

namespace {

// One entry for makeZip. The name is kept as raw bytes so that any name can be written. With link
// set, the data becomes the symlink target; with stored set, the data is kept uncompressed instead
// of deflated.
struct TEntry {
    QByteArray name;
    QByteArray data;
    bool link = false;
    bool stored = false;
};

// An archive exactly as listed (libzip takes any entry name, as a hostile packer would).
bool makeZip(const QString& path, const QList<TEntry>& entries)
{
    // Any existing file is replaced, so every archive holds exactly the entries listed.
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za)
        return false;
    for (const TEntry& e : entries) {
        // The buffer source uses e.data without copying it (freep 0), which works because the
        // entries list outlives zip_close, where the data is actually read.
        zip_source_t* s = zip_source_buffer(za, e.data.constData(), zip_uint64_t(e.data.size()), 0);
        const zip_int64_t i = zip_file_add(za, e.name.constData(), s, 0);
        if (i < 0)
            return false;
        // The compression method is chosen per entry; stored entries keep their bytes readable in
        // the file.
        zip_set_file_compression(za, zip_uint64_t(i), e.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
        if (e.link)
            zip_file_set_external_attributes(za, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX, zip_uint32_t(S_IFLNK | 0777) << 16);
    }
    // libzip writes the archive only in zip_close, so its result decides success.
    return zip_close(za) == 0;
}

// Writes a file, making its folders first.
bool put(const QString& path, const QByteArray& data)
{
    return QDir().mkpath(QFileInfo(path).absolutePath()) && writeFile(path, data);
}

// Lists every file under the folder, hidden and system files included, as sorted relative paths,
// so comparisons do not depend on directory order.
QStringList filesUnder(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

}

class TstArchiveThreads : public QObject
{
    Q_OBJECT
    QTemporaryDir FRoot;
    QString FIn, FOut;

private slots:
    void init()
    {
        static int n = 0;
        ++n;
        FIn = FRoot.filePath(QStringLiteral("in%1/").arg(n));
        FOut = FRoot.filePath(QStringLiteral("out%1/").arg(n)) + QStringLiteral("target/");
        QVERIFY(QDir().mkpath(FIn) && QDir().mkpath(FOut));
    }

    // Both workers report on the starting thread: progress, then completion, then nothing more.
    void packAndUnpackThroughTheStarters()
    {
        // Only the two user*.sbin files match the wildcard; notes.txt stays out, so the total in
        // every progress pair is 2.
        QVERIFY(writeFile(FIn + "user1_1_7.sbin", randomBytes(70000, 1)));
        QVERIFY(put(FIn + "sub/user2_1_7.sbin", randomBytes(90000, 2)));
        QVERIFY(writeFile(FIn + "notes.txt", "x"));
        QObject context;
        QList<QPair<int, int>> zipSteps;
        std::optional<TZipResult> packed;
        // Each callback ANDs in whether it ran on the test's thread, so a single call from another
        // thread clears the flag.
        QThread* gui = QThread::currentThread();
        bool onGuiThread = true;
        StartZipThread(FIn, FIn + "user_1_7.zip", QStringLiteral("user*.sbin"), &context,
                       [&](int c, int t) { zipSteps << qMakePair(c, t); onGuiThread &= QThread::currentThread() == gui; },
                       [&](const TZipResult& r) { packed = r; onGuiThread &= QThread::currentThread() == gui; });
        QTRY_VERIFY(packed.has_value());
        QCOMPARE(packed->Error, QString());
        // With the paths flag off, the file in sub/ is stored under its bare name.
        QCOMPARE(packed->Added, (QStringList{"user2_1_7.sbin", "user1_1_7.sbin"})); // by path: "sub/" first
        QCOMPARE(zipSteps.first(), qMakePair(0, 2));
        // Zip progress starts at 0 of 2 and ends at 2 of 2; the steps in between are not pinned.
        QCOMPARE(zipSteps.last(), qMakePair(2, 2));

        QList<QPair<int, int>> steps;
        std::optional<TUnzipResult> unpacked;
        StartUnzipThread(FIn + "user_1_7.zip", FOut, &context,
                         [&](int c, int t) { steps << qMakePair(c, t); onGuiThread &= QThread::currentThread() == gui; },
                         [&](const TUnzipResult& r) { unpacked = r; onGuiThread &= QThread::currentThread() == gui; });
        QTRY_VERIFY(unpacked.has_value());
        QVERIFY(onGuiThread);
        QCOMPARE(unpacked->Error, QString());
        // Unpacking reports each step, from 0 to 2 of 2.
        QCOMPARE(steps, (QList<QPair<int, int>>{{0, 2}, {1, 2}, {2, 2}}));
        QCOMPARE(filesUnder(FOut), (QStringList{"user1_1_7.sbin", "user2_1_7.sbin"}));
        QCOMPARE(readFile(FOut + "user1_1_7.sbin"), randomBytes(70000, 1));
        QCOMPARE(readFile(FOut + "user2_1_7.sbin"), randomBytes(90000, 2));
    }

    void zeroEntriesAndAWildcardMatchingNothing()
    {
        QVERIFY(writeFile(FIn + "readme.txt", "x"));
        // Pack is called directly and synchronously; with no match it still writes a valid archive
        // with zero entries.
        const TZipResult packed = TZipThread::Pack(FIn, FIn + "empty.zip", QStringLiteral("user*.sbin"), false);
        QCOMPARE(packed.Error, QString());
        QVERIFY(packed.Added.isEmpty());
        QVERIFY(QFile::exists(FIn + "empty.zip"));
        QList<QPair<int, int>> steps;
        // Default limits; an empty archive still gives one (0,0) progress call.
        const TUnzipResult r = TUnzipThread::Unpack(FIn + "empty.zip", FOut, {}, [&](int c, int t) { steps << qMakePair(c, t); });
        QCOMPARE(r.Error, QString()); // a valid archive
        QCOMPARE(r.Entries, 0);
        QCOMPARE(steps, (QList<QPair<int, int>>{{0, 0}}));
        QVERIFY(filesUnder(FOut).isEmpty());
    }

    // An archive holds a name once: without paths the second file of a name stays out, and says so.
    void sameNamesInSubfolders()
    {
        QVERIFY(put(FIn + "a/user1.sbin", "first"));
        QVERIFY(put(FIn + "b/user1.sbin", "second"));
        // Without paths, a.zip's first file wins, and the one from b/ is reported in Skipped by
        // its relative path.
        TZipResult bare = TZipThread::Pack(FIn, FRoot.filePath("bare.zip"), QStringLiteral("user*.sbin"), false);
        QCOMPARE(bare.Error, QString());
        QCOMPARE(bare.Added, QStringList{"user1.sbin"});
        QCOMPARE(bare.Skipped.size(), 1);
        QVERIFY(bare.Skipped.first().contains(QStringLiteral("b/user1.sbin")));
        // With paths kept, both files go in, and unpacking restores both folders.
        TZipResult kept = TZipThread::Pack(FIn, FRoot.filePath("paths.zip"), QStringLiteral("user*.sbin"), true);
        QCOMPARE(kept.Added, (QStringList{"a/user1.sbin", "b/user1.sbin"}));
        const TUnzipResult r = TUnzipThread::Unpack(FRoot.filePath("paths.zip"), FOut, {});
        QCOMPARE(r.Error, QString());
        QCOMPARE(readFile(FOut + "a/user1.sbin"), QByteArray("first"));
        QCOMPARE(readFile(FOut + "b/user1.sbin"), QByteArray("second"));
    }

    void foldersAreRecreatedAndFilesReplaced()
    {
        QVERIFY(put(FOut + "deep/er/f.bin", "old"));
        // The archive holds a bare folder entry and files several levels deep, and it overwrites
        // "old" in an existing file.
        QVERIFY(makeZip(FIn + "f.zip", {{"deep/", ""}, {"deep/er/f.bin", "new"}, {"x/y/z/g.bin", randomBytes(5000, 3)}}));
        const TUnzipResult r = TUnzipThread::Unpack(FIn + "f.zip", FOut, {});
        QCOMPARE(r.Error, QString());
        QCOMPARE(readFile(FOut + "deep/er/f.bin"), QByteArray("new"));
        QCOMPARE(readFile(FOut + "x/y/z/g.bin"), randomBytes(5000, 3));
    }

    void missingArchiveReportsAfterCompletion()
    {
        QObject context;
        std::optional<TUnzipResult> done;
        // No progress callback is given; the missing archive shows up only through the completion
        // result.
        StartUnzipThread(FIn + "nothing.zip", FOut, &context, {}, [&](const TUnzipResult& r) { done = r; });
        QTRY_VERIFY(done.has_value());
        QVERIFY(!done->Error.isEmpty());
        // UnzipErrorMessage puts a fixed sentence in front of the worker's error text.
        QVERIFY(UnzipErrorMessage(done->Error).startsWith(QStringLiteral("Błąd podczas rozpakowywania plików z archiwum ZIP: ")));
    }

    // Entries that would land outside the target, and links, are refused one by one; the rest is unpacked.
    void unsafeEntriesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("link");
        QTest::addColumn<QString>("shown"); // how the refusal names the entry
        QTest::newRow("parent") << QByteArray("../../escaped.bin") << false << "\"../../escaped.bin\"";
        QTest::newRow("parent inside") << QByteArray("a/../../escaped.bin") << false << "\"a/../../escaped.bin\"";
        QTest::newRow("absolute") << QByteArray("/tmp/escaped.bin") << false << "\"/tmp/escaped.bin\"";
        // Backslashes must count as separators, or this name would pass as a single file name.
        QTest::newRow("backslash") << QByteArray("..\\..\\escaped.bin") << false << "\"..\\..\\escaped.bin\"";
        QTest::newRow("link") << QByteArray("user1_1_7.sbin") << true << "\"user1_1_7.sbin\"";
        // A name that would forge a console line of its own is shown, not obeyed.
        QTest::newRow("line break") << QByteArray("x.bin\nFirmware ready to use") << false
                                    << "\"x.bin\\nFirmware ready to use\" (control character in the name)";
    }
    void unsafeEntriesAreRefused()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, link);
        QFETCH(QString, shown);
        // The bad entry sits between two good ones, which shows that refusal is per entry and
        // unpacking continues past it. A link entry's data is its target.
        QVERIFY(makeZip(FIn + "evil.zip", {{"first.bin", "1"}, {name, link ? QByteArray("/etc/passwd") : QByteArray("evil"), link}, {"last.bin", "2"}}));
        const TUnzipResult r = TUnzipThread::Unpack(FIn + "evil.zip", FOut, {});
        QCOMPARE(r.Error, QString());
        QCOMPARE(r.Refused.size(), 1);
        QVERIFY2(r.Refused.first().contains(shown), qPrintable(r.Refused.first()));
        // The refusal text shows the line break escaped, so it stays on one console line.
        QVERIFY(!r.Refused.first().contains(QLatin1Char('\n')));
        QCOMPARE(filesUnder(FOut), (QStringList{"first.bin", "last.bin"}));
        // "../../escaped.bin" resolved from out<n>/target/ would be FRoot/escaped.bin.
        QVERIFY(!QFile::exists(FRoot.filePath("escaped.bin")));
        QVERIFY(!QFile::exists(QStringLiteral("/tmp/escaped.bin")));
        QVERIFY(!QFileInfo(FOut + "user1_1_7.sbin").isSymLink());
    }

    // A damaged archive stops the work with a reason and leaves no half-written file.
    void damagedArchivesLeaveNoHalfFile_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("truncated") << QStringLiteral("truncated");
        QTest::newRow("checksum") << QStringLiteral("checksum");
        QTest::newRow("zip bomb") << QStringLiteral("bomb");
        QTest::newRow("not a zip") << QStringLiteral("garbage");
    }
    void damagedArchivesLeaveNoHalfFile()
    {
        QFETCH(QString, damage);
        const QByteArray big = randomBytes(300000, 4);
        // Both entries are stored, so big's bytes appear verbatim in the file, which the checksum
        // row needs to find them.
        QList<TEntry> entries{{"ok.bin", "fine", false, true}, {"big.bin", big, false, true}};
        if (damage == QStringLiteral("bomb"))
            entries[1] = {"big.bin", QByteArray(3 << 20, '\0')};
        QVERIFY(makeZip(FIn + "d.zip", entries));
        QByteArray zip = readFile(FIn + "d.zip");
        if (damage == QStringLiteral("truncated"))
            zip.truncate(zip.size() / 2);
        if (damage == QStringLiteral("checksum"))
            zip[zip.indexOf(big.mid(1000, 16)) + 5] ^= 0x55;
        if (damage == QStringLiteral("garbage"))
            zip = randomBytes(5000, 5);
        QVERIFY(writeFile(FIn + "d.zip", zip));
        const TUnzipResult r = TUnzipThread::Unpack(FIn + "d.zip", FOut, TUnzipLimits{1 << 20, 4 << 20});
        QVERIFY2(!r.Error.isEmpty(), qPrintable(damage));
        // The entry that failed is not there, under its name or a temporary one.
        const QStringList left = filesUnder(FOut);
        // ok.bin comes first and may already be whole before the failure; nothing else may remain,
        // including partial or temporary files.
        QVERIFY2(left.isEmpty() || left == QStringList{"ok.bin"}, qPrintable(left.join(QLatin1Char(','))));
        if (!left.isEmpty())
            QCOMPARE(readFile(FOut + "ok.bin"), QByteArray("fine"));
    }
};

QTEST_GUILESS_MAIN(TstArchiveThreads)
#include "tst_archivethreads.moc"
