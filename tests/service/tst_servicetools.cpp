// The Service page's release tools: the query encoding, the release record, the "bin to sbin"
// chain against the local HTTP server (the POST it receives), the chain's stops, the password,
// and the test buttons.
#include "ConsoleColors.h"
#include "LocalHttpServer.h"
#include "SbinCoder.h"
#include "ServiceTools.h"
#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <utime.h>

namespace {

QByteArray image(const QByteArray& version, int seed)
{
    // Builds a fake firmware image: random bytes, then the "#VFVER!" marker with the version and a
    // closing "!", then 900 more random bytes. The seed sets both the extra length and the
    // generator seed, so seed 1 gives 40001 leading bytes and user1 and user2 images differ.
    return TestFiles::randomBytes(40000 + seed, quint32(seed)) + "#VFVER!" + version + "!" + TestFiles::randomBytes(900, 7);
}

// The modification time a file gets: local time.
bool setModified(const QString& path, const QDateTime& local)
{
    utimbuf t;
    // Access and modification times both get the seconds of the given local date and time; the
    // release record test then expects 14:07:31 back as "2024-03-05 14:07", so the record drops
    // the seconds.
    t.actime = t.modtime = time_t(local.toSecsSinceEpoch());
    return utime(QFile::encodeName(path).constData(), &t) == 0;
}

// Lists an archive's entry names through python3's zipfile module, sorted so comparisons don't
// depend on the order stored in the archive; a run that fails or passes the 30 s wait yields no
// lines.
QStringList zipEntries(const QString& zip)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), QStringLiteral("import sys, zipfile; print('\\n'.join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))"), zip});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Both the URL that PublishUrl builds and the target of the POST the local server records start
// with this path.
const QString kListPath = QStringLiteral("/download/velmo_wifi_firmware/update_fw_list.php");

} // namespace

// Each test gets a fresh temporary folder and a fresh TServiceTools; what the tools emit is
// collected here and compared afterwards.
class TstServiceTools : public QObject
{
    Q_OBJECT

    QTemporaryDir* FFw = nullptr;
    TServiceTools* FTools = nullptr;
    // Console text with its colour, in arrival order; texts() drops the colours.
    QList<QPair<QString, QRgb>> FLines;
    // Message and notice boxes alike, stored as caption, ": ", text, so one list shows which kind
    // of box came and in what order.
    QStringList FBoxes;

    // The trailing slash lets tests append file names directly, and it is also the folder string
    // handed to the tools.
    QString fw() const { return FFw->path() + QLatin1Char('/'); }
    QStringList texts() const
    {
        QStringList out;
        for (const auto& l : FLines)
            out << l.first;
        return out;
    }

private slots:
    void init()
    {
        FFw = new QTemporaryDir;
        FTools = new TServiceTools(this);
        FLines.clear();
        FBoxes.clear();
        // The console signal's third argument is ignored; only text and colour are kept.
        connect(FTools, &TServiceTools::ConsoleText, this, [this](const QString& t, QRgb c, bool) { FLines.append({t, c}); });
        // Message and notice boxes share one handler, so only DvMessageCaption's caption tells
        // them apart in FBoxes.
        auto box = [this](const QString& t, TDvMessageKind k) { FBoxes << DvMessageCaption(k) + QStringLiteral(": ") + t; };
        connect(FTools, &TServiceTools::MessageBox, this, box);
        connect(FTools, &TServiceTools::NoticeBox, this, box);
    }

    void cleanup()
    {
        // The tools are deleted while the folder they work in still exists.
        delete FTools;
        delete FFw;
    }

    // Space becomes '+', non-ASCII text goes out as percent-encoded UTF-8 with upper-case hex (ł →
    // %C5%82), the listed punctuation stays as is, and '~', newline and the query characters = ? #
    // + / % are all encoded.
    void encodeQueryValue_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("date and time") << QStringLiteral("2024-03-05 14:07") << QStringLiteral("2024-03-05+14%3A07");
        QTest::newRow("ampersand") << QStringLiteral("fix & test") << QStringLiteral("fix+%26+test");
        QTest::newRow("polish letter") << QStringLiteral("ł") << QStringLiteral("%C5%82");
        QTest::newRow("kept characters") << QStringLiteral("aZ09!$'()*-.@_") << QStringLiteral("aZ09!$'()*-.@_");
        QTest::newRow("query characters") << QStringLiteral("a=b?c#d+e/f%") << QStringLiteral("a%3Db%3Fc%23d%2Be%2Ff%25");
        QTest::newRow("tilde and newline") << QStringLiteral("~\n") << QStringLiteral("%7E%0A");
        QTest::newRow("empty") << QString() << QString();
    }

    void encodeQueryValue()
    {
        QFETCH(QString, value);
        QFETCH(QString, encoded);
        QCOMPARE(TServiceTools::EncodeQueryValue(value), encoded);
    }

    // Only the exact lower-case text passes: no case folding, no trimming, no prefix match, and an
    // empty entry is refused.
    void servicePassword_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("exact") << QStringLiteral("vomar") << true;
        QTest::newRow("capitals") << QStringLiteral("VOMAR") << false;
        QTest::newRow("first capital") << QStringLiteral("Vomar") << false;
        QTest::newRow("trailing blank") << QStringLiteral("vomar ") << false;
        QTest::newRow("prefix") << QStringLiteral("voma") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void servicePassword()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        QCOMPARE(TServiceTools::IsServicePassword(typed), accepted);
    }

    void releaseRecord_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("iot");
        // The sIoT flag does not follow numeric order of versions: 12.0 gets "no" while 2.10 gets
        // "yes".
        QTest::newRow("2.10") << QStringLiteral("2.10") << QStringLiteral("yes");
        QTest::newRow("1.9") << QStringLiteral("1.9") << QStringLiteral("no");
        QTest::newRow("12.0") << QStringLiteral("12.0") << QStringLiteral("no");
    }

    void releaseRecord()
    {
        QFETCH(QString, version);
        QFETCH(QString, iot);
        const QString user1 = fw() + QStringLiteral("user1.bin");
        QVERIFY(TestFiles::writeFile(user1, image(version.toLatin1(), 1)));
        QVERIFY(setModified(user1, QDateTime(QDate(2024, 3, 5), QTime(14, 7, 31))));
        // The date comes from the file's modification time set above, not from the current clock.
        const TReleaseRecord r = TServiceTools::MakeReleaseRecord(user1, version, QStringLiteral("Latest OK"));
        QCOMPARE(r.sDateTime, QStringLiteral("2024-03-05 14:07"));
        QCOMPARE(r.sIoT, iot);
        QCOMPARE(r.version, version);
        // The base URL's trailing slash joins the list path without doubling; the query keeps the
        // order sDateTime, version, sDesc, sIoT, and "Latest OK" shows the space turning into '+'.
        QCOMPARE(TServiceTools::PublishUrl(QStringLiteral("https://dl.example/"), r).toEncoded(),
                 ("https://dl.example/download/velmo_wifi_firmware/update_fw_list.php?sDateTime=2024-03-05+14%3A07&version=" + version
                  + "&sDesc=Latest+OK&sIoT=" + iot)
                     .toLatin1());
    }

    void binToSbinPublishes()
    {
        TLocalHttpServer server;
        // The server's answer text is echoed verbatim as the last console line.
        server.setRoute(kListPath, 200, "Firmware 2.10 added\n");
        QVERIFY(TestFiles::writeFile(fw() + QStringLiteral("user1.bin"), image("2.10", 1)));
        QVERIFY(TestFiles::writeFile(fw() + QStringLiteral("user2.bin"), image("2.10", 2)));
        // Only user1.bin gets a fixed time, and the request's sDateTime matches it, so the
        // record's date is taken from user1.bin.
        QVERIFY(setModified(fw() + QStringLiteral("user1.bin"), QDateTime(QDate(2024, 3, 5), QTime(14, 7))));
        // An older scrambled file in a subfolder is packed too, and stays.
        QVERIFY(QDir().mkpath(fw() + QStringLiteral("old")));
        QVERIFY(TestFiles::writeFile(fw() + QStringLiteral("old/user1_1_9.sbin"), "old"));

        QSignalSpy finished(FTools, &TServiceTools::ChainFinished);
        // Inputs are the firmware folder, the description and the server base URL; the '&' and 'ł'
        // in the description check that it is encoded in the posted query.
        TServiceInputs in{fw(), QStringLiteral("Nowa wersja & ł"), server.url(QStringLiteral("/")).toString()};
        // True only says the chain started; the outcome arrives later through ChainFinished, whose
        // first argument is the success flag.
        QVERIFY(FTools->PrepareSbinSet(in));
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.first().first().toBool(), true);

        // Exactly one request: a POST carrying the whole record in the query string, with a fixed
        // User-Agent and form content type, and an empty body.
        QCOMPARE(server.requestCount(), 1);
        const TLocalHttpRequest req = server.requests().first();
        QCOMPARE(req.Method, QByteArray("POST"));
        QCOMPARE(req.Target, kListPath + QStringLiteral("?sDateTime=2024-03-05+14%3A07&version=2.10&sDesc=Nowa+wersja+%26+%C5%82&sIoT=yes"));
        QCOMPARE(req.Header("User-Agent"), QByteArray("Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0"));
        QCOMPARE(req.Header("Content-Type"), QByteArray("application/x-www-form-urlencoded; Charset=UTF-8"));
        QCOMPARE(req.Body, QByteArray());

        // The archive name is built from the version with dots turned into underscores: 2.10 gives
        // user_2_10.zip, and each user file becomes userN_2_10.sbin.
        const QString zip = fw() + QStringLiteral("user_2_10.zip");
        QVERIFY(QFileInfo::exists(zip));
        // The older .sbin from the subfolder is packed alongside the two new ones.
        QCOMPARE(zipEntries(zip), (QStringList{QStringLiteral("user1_1_9.sbin"), QStringLiteral("user1_2_10.sbin"),
                                               QStringLiteral("user2_2_10.sbin")}));
        // After packing, .sbin files are gone from the top folder while the subfolder's copy
        // stays.
        QVERIFY(QDir(fw()).entryList({QStringLiteral("*.sbin")}, QDir::Files).isEmpty());
        QVERIFY(QFileInfo::exists(fw() + QStringLiteral("old/user1_1_9.sbin")));

        // Progress lines come in this order, one per user file, and the server's answer keeps its
        // trailing newline.
        QCOMPARE(texts(), (QStringList{QStringLiteral("Preparing SBIN file user1, wait..."),
                                       QStringLiteral("Preparing SBIN file user2, wait..."), QStringLiteral("SBIN files ready"),
                                       QStringLiteral("Preparing ZIP, wait..."), QStringLiteral("ZIP - ready to use"),
                                       QStringLiteral("Firmware 2.10 added\n")}));
        QCOMPARE(FLines.last().second, QRgb(ConsoleColor::Yellow));
        // Progress starts in white, and the server's answer is shown in yellow.
        QCOMPARE(FLines.first().second, QRgb(ConsoleColor::White));
        QVERIFY(FBoxes.isEmpty());
        QCOMPARE(FTools->Record().sIoT, QStringLiteral("yes"));
    }

    void missingMarkerStopsTheChain_data()
    {
        QTest::addColumn<bool>("user1Marked");
        QTest::addColumn<bool>("user2Exists");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QStringList>("sbinLeft");
        // A version read failure shows one error box naming the file and stops the chain before
        // "SBIN files ready", the archive and the POST.
        QTest::newRow("user1 without marker") << false << true << QStringLiteral(" BŁĄD !: Fatal Error - get version user1.bin")
                                              << QStringList();
        // user1 is converted before user2 is found missing, so its .sbin stays behind.
        QTest::newRow("user2 missing") << true << false << QStringLiteral(" BŁĄD !: Fatal Error - get version user2.bin")
                                       << QStringList{QStringLiteral("user1_1_9.sbin")};
    }

    void missingMarkerStopsTheChain()
    {
        QFETCH(bool, user1Marked);
        QFETCH(bool, user2Exists);
        QFETCH(QString, box);
        QFETCH(QStringList, sbinLeft);
        TLocalHttpServer server;
        QVERIFY(TestFiles::writeFile(fw() + QStringLiteral("user1.bin"),
                                     user1Marked ? image("1.9", 1) : TestFiles::randomBytes(5000, 3)));
        if (user2Exists)
            QVERIFY(TestFiles::writeFile(fw() + QStringLiteral("user2.bin"), image("1.9", 2)));
        TServiceInputs in{fw(), QStringLiteral("x"), server.url(QStringLiteral("/")).toString()};
        // The failure is synchronous: false comes back and the box has already been emitted before
        // the call returns.
        QVERIFY(!FTools->PrepareSbinSet(in));
        QCOMPARE(FBoxes, QStringList{box});
        // The short wait gives any queued step a chance to run, so the checks below would see a
        // late archive or request.
        QTest::qWait(300);
        QCOMPARE(QDir(fw()).entryList({QStringLiteral("*.sbin")}, QDir::Files), sbinLeft);
        QVERIFY(QDir(fw()).entryList({QStringLiteral("*.zip")}, QDir::Files).isEmpty());
        QCOMPARE(server.requestCount(), 0);
        QVERIFY(!texts().contains(QStringLiteral("SBIN files ready")));
    }

    void unreachableServerIsReported()
    {
        QVERIFY(TestFiles::writeFile(fw() + QStringLiteral("user1.bin"), image("1.9", 1)));
        QVERIFY(TestFiles::writeFile(fw() + QStringLiteral("user2.bin"), image("1.9", 2)));
        QSignalSpy finished(FTools, &TServiceTools::ChainFinished);
        QSignalSpy busy(FTools, &TServiceTools::BusyChanged);
        // RemovePath strips the path and leaves only the base of an address nothing answers on.
        TServiceInputs in{fw(), QStringLiteral("x"), TLocalHttpServer::unreachableUrl().toString(QUrl::RemovePath)};
        // An unreachable server does not stop the chain from starting; the failure is reported by
        // one error box before ChainFinished.
        QVERIFY(FTools->PrepareSbinSet(in));
        QVERIFY(finished.wait(20000));
        QCOMPARE(FBoxes.size(), 1);
        QVERIFY2(FBoxes.first().startsWith(QStringLiteral(" BŁĄD !: PostHttpRequest ERROR: ")), qPrintable(FBoxes.first()));
        // After the failed request the console still receives an answer line, and it is empty.
        QCOMPARE(texts().last(), QString()); // the answer's line is empty
        // Busy is reported twice, on at the start and off at the end.
        QCOMPARE(busy.size(), 2);
        QCOMPARE(busy.last().first().toBool(), false);
    }

    void deleteFilesByMask()
    {
        for (const char* name : {"a.sbin", "b.SBIN", "user1.bin", "sub/c.sbin"}) {
            QVERIFY(QDir().mkpath(QFileInfo(fw() + QLatin1String(name)).absolutePath()));
            QVERIFY(TestFiles::writeFile(fw() + QLatin1String(name), "x"));
        }
        // An empty string is expected back here, with every file deleted.
        QCOMPARE(TServiceTools::DeleteFilesByMask(fw(), QStringLiteral("*.sbin")), QString());
        QStringList left = QDir(fw()).entryList(QDir::Files);
        QVERIFY(!left.contains(QStringLiteral("a.sbin")));
        QVERIFY(left.contains(QStringLiteral("user1.bin")));
        // Deletion is not recursive: the .sbin in the subfolder survives, and user1.bin does not
        // match the mask.
        QVERIFY(QFileInfo::exists(fw() + QStringLiteral("sub/c.sbin")));
    }

    void testButtons()
    {
        const QByteArray plain = image("2.3", 5);
        QVERIFY(TestFiles::writeFile(fw() + QStringLiteral("user1.bin"), plain));
        // EncrDecrTest writes user1.sbin as Sbin::Encode of user1.bin and user3.bin as the decoded
        // round trip, which must equal the original bytes.
        FTools->EncrDecrTest(fw());
        QCOMPARE(TestFiles::readFile(fw() + QStringLiteral("user3.bin")), plain);
        QCOMPARE(TestFiles::readFile(fw() + QStringLiteral("user1.sbin")), Sbin::Encode(plain));
        QCOMPARE(texts(), (QStringList{Sbin::ProgressLine(1), Sbin::ProgressLine(2), Sbin::ProgressLine(3)}));

        // GetUserVersion reads the version marker from user1.bin in the given folder; a folder
        // without it gives an error box instead of an info box.
        FTools->GetUserVersion(fw());
        QCOMPARE(FBoxes.takeFirst(), QStringLiteral(" INFORMACJA: Version = 2.3"));
        FTools->GetUserVersion(fw() + QStringLiteral("nowhere"));
        QCOMPARE(FBoxes.takeFirst(), QStringLiteral(" BŁĄD !: Brak wersji"));

        QVERIFY(TestFiles::writeFile(fw() + QStringLiteral("user2.sbin"), "2"));
        // user12.sbin is written only to check that it is left out of the archive.
        QVERIFY(TestFiles::writeFile(fw() + QStringLiteral("user12.sbin"), "12"));
        QSignalSpy progress(FTools, &TServiceTools::ZipProgress);
        // Zipping finishes asynchronously, so the archive and the ZipProgress signal are polled
        // for.
        FTools->ZipSbinFiles(fw());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(fw() + QStringLiteral("users_bin.zip")), 10000);
        QCOMPARE(zipEntries(fw() + QStringLiteral("users_bin.zip")),
                 (QStringList{QStringLiteral("user1.sbin"), QStringLiteral("user2.sbin")}));
        QTRY_VERIFY(!progress.isEmpty());
    }
};

// No widgets are needed, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TstServiceTools)
#include "tst_servicetools.moc"
