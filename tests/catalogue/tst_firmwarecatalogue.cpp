// The catalogue flow without a window: version list and archives from the local HTTP server,
// unpacked and decoded for real; what the user would see is read from the signals.
#include "ConsoleColors.h"
#include "FirmwareArchive.h"
#include "FirmwareCatalogue.h"
#include "LocalHttpServer.h"
#include "TestFiles.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <zip.h>

using namespace TestFiles;

namespace {
// Folder on the server where the catalogue looks for user_<version>.zip archives.
const QString kArchives = QStringLiteral("/download/velmo_wifi_firmware/");
// Five rows once parsed: 1.7 with blanks and CRLF, 1.8 with two fields, an empty line, a version
// that climbs folders, and 2.0. The trailing line end adds no row.
const QByteArray kList = "2023-11-02 10:15 | 1.7 | Fixes | yes\r\n2023-12-01 | 1.8\n\n2024-01-01|../../evil|x|y\n2024-02-02|2.0|no user2|\n";
}

// Builds a catalogue with no window and turns its signals into lists. FBusy adds one for each busy
// start and subtracts one for each end, so 0 means they were balanced.
class TstFirmwareCatalogue : public QObject
{
    Q_OBJECT
    QTemporaryDir FRoot;
    // Declared before FCat, so members are destroyed catalogue first, as cleanup also does.
    std::unique_ptr<TLocalHttpServer> FServer;
    std::unique_ptr<TFirmwareCatalogue> FCat;
    TCatalogueInputs FIn;
    QStringList FLines;
    QList<quint32> FColours;
    QStringList FBoxes;
    int FBusy = 0;

    void startCatalogue(const QString& server)
    {
        FCat = std::make_unique<TFirmwareCatalogue>();
        FIn.Server = server;
        FCat->SetInputProvider([this] { return FIn; });
        connect(FCat.get(), &TFirmwareCatalogue::ConsoleText, this, [this](const QString& t, QRgb c, bool) {
            FLines << t;
            FColours << c;
        });
        connect(FCat.get(), &TFirmwareCatalogue::ShowMessage, this, [this](const QString& t) { FBoxes << t; });
        connect(FCat.get(), &TFirmwareCatalogue::BusyChanged, this, [this](bool busy) { FBusy += busy ? 1 : -1; });
    }

    bool listShown()
    {
        FCat->SetUse(true);
        // Ticking "use" fetches the list; this waits up to 5 s for it to be shown.
        return QTest::qWaitFor([this] { return FCat->ListState() == TCatalogueListState::Shown; }, 5000);
    }

    // Index in the shown rows, or -1 when the version is not listed.
    int row(const QString& version) const
    {
        for (int i = 0; i < FCat->Rows().size(); ++i)
            if (FCat->Rows().at(i).Ver == version)
                return i;
        return -1;
    }

    // A choice has finished, whether it succeeded or failed, once FwSelectReady() is true again;
    // this waits up to 10 s.
    bool waitIdle() { return QTest::qWaitFor([this] { return FCat->FwSelectReady(); }, 10000); }

private slots:
    void init()
    {
        static int n = 0;
        // Each test gets its own numbered folders, so FW and tmp start empty.
        const QString base = FRoot.filePath(QString::number(++n)) + QLatin1Char('/');
        FIn.WorkDir = base + "work/";
        FIn.FwDir = base + "work/FW/";
        FIn.TempDir = base + "tmp/";
        QVERIFY(QDir().mkpath(FIn.FwDir) && QDir().mkpath(FIn.TempDir));
        FServer = std::make_unique<TLocalHttpServer>();
        QVERIFY(FServer->isListening());
        FServer->setRoute(TFirmwareCatalogue::ListPath(), 200, kList);
        // The 1.7 archive holds both images, and 2.0 only user1; no archive is served for 1.8.
        FServer->setRoute(kArchives + "user_1_7.zip", 200, FirmwareArchive::make("1.7"));
        FServer->setRoute(kArchives + "user_2_0.zip", 200, FirmwareArchive::make("2.0", true, false));
        startCatalogue(FServer->url("/").toString(QUrl::RemovePath));
        // Cleared after construction, so signals sent while starting are not counted.
        FLines.clear();
        FColours.clear();
        FBoxes.clear();
        FBusy = 0;
    }
    void cleanup()
    {
        FCat.reset();
        FServer.reset();
    }

    void listParsing_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<TFirmwareListRow>>("rows");
        QTest::newRow("blanks around bars")
            << QByteArray("2023-11-02 10:15 | 1.7 | Fixes | yes") << QList<TFirmwareListRow>{{"2023-11-02 10:15", "1.7", "Fixes", "yes"}};
        QTest::newRow("two fields") << QByteArray("d|1.8") << QList<TFirmwareListRow>{{"d", "1.8", "", ""}};
        QTest::newRow("empty line, CR and CRLF")
            << QByteArray("a|1\r\rb|2\r\n") << QList<TFirmwareListRow>{{"a", "1", "", ""}, {}, {"b", "2", "", ""}};
        // Fields after the fourth are dropped.
        QTest::newRow("past the fourth bar") << QByteArray("a|b|c|d|e|f") << QList<TFirmwareListRow>{{"a", "b", "c", "d"}};
        // Only spaces are trimmed; a tab stays in the field.
        QTest::newRow("tabs are not blanks") << QByteArray("\ta |1") << QList<TFirmwareListRow>{{"\ta", "1", "", ""}};
        QTest::newRow("windows-1250") << QByteArray("ąę€|1|日本") << QList<TFirmwareListRow>{{"ąę€", "1", "??", ""}};
    }
    void listParsing()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<TFirmwareListRow>, rows);
        const TFirmwareList list = ParseFirmwareList(text);
        QCOMPARE(list.Error, QString());
        const QList<TFirmwareListRow>& got = list.Rows;
        QCOMPARE(got.size(), rows.size());
        for (int i = 0; i < rows.size(); ++i) {
            QCOMPARE(got[i].DateTime, rows[i].DateTime);
            QCOMPARE(got[i].Ver, rows[i].Ver);
            QCOMPARE(got[i].Description, rows[i].Description);
            QCOMPARE(got[i].IoT, rows[i].IoT);
        }
    }

    // A list past the limits is refused as a whole; one just inside them is read to its last line.
    void listLimits_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("rows"); // -1: refused
        QTest::addColumn<QString>("last"); // the last row's version
        const QByteArray tail = "2024-01-01|1.75|late|\n";
        QByteArray full = "2023-01-01|0.1|";
        // The padding makes the text exactly kMaxFirmwareListBytes long: the first line, a line
        // break, then tail as the last line.
        full += QByteArray(kMaxFirmwareListBytes - full.size() - 1 - tail.size(), 'x') + "\n" + tail;
        QTest::newRow("exactly the byte limit") << full << 2 << "1.75";
        // Cut at the limit, the last line would read "1.7".
        QTest::newRow("one byte past it") << QByteArray(full).insert(0, 'x') << -1 << QString();
        // Like the accepted first row, this is exactly at the byte limit, so something other than
        // its size refuses it; each line end here makes an empty row.
        QTest::newRow("line ends only") << QByteArray(kMaxFirmwareListBytes, '\n') << -1 << QString();
        // Exactly the row limit is accepted; the final CRLF adds no row.
        QTest::newRow("as many rows as allowed") << QByteArray("d|2.1\r\n").repeated(kMaxFirmwareListRows) << int(kMaxFirmwareListRows)
                                               << "2.1";
        QTest::newRow("one row more") << QByteArray("d|2.1\r\n").repeated(kMaxFirmwareListRows) + "d|2.2" << -1 << QString();
    }
    void listLimits()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, rows);
        QFETCH(QString, last);
        const TFirmwareList list = ParseFirmwareList(text);
        // A refusal yields an error and no rows at all, never a cut-off list.
        if (rows < 0) {
            QVERIFY(!list.Error.isEmpty());
            QVERIFY(list.Rows.isEmpty());
            return;
        }
        QVERIFY2(list.Error.isEmpty(), qPrintable(list.Error));
        QCOMPARE(list.Rows.size(), rows);
        QCOMPARE(list.Rows.last().Ver, last);
    }

    // The list on the server is too long: nothing of it is shown, and the console says why.
    void tooLongAListIsRefused()
    {
        QByteArray text = "2023-01-01|0.1|";
        // The first line is 15 bytes; after the padding and "\n2024-01-01|", "1.75" starts at
        // limit-3. The first limit bytes therefore end in "1.7", and the whole text is limit+12
        // bytes long.
        text += QByteArray(kMaxFirmwareListBytes - text.size() - 1 - 14, 'x') + "\n2024-01-01|1.75|cut here|\n";
        QCOMPARE(text.indexOf("1.75") + 3, kMaxFirmwareListBytes); // the limit falls inside "1.75"
        FServer->setRoute(TFirmwareCatalogue::ListPath(), 200, text);
        FCat->SetUse(true);
        QTRY_COMPARE(FCat->ListState(), TCatalogueListState::Failed);
        QVERIFY(FCat->Rows().isEmpty());
        QCOMPARE(FLines, QStringList{"ERROR! Firmware list \"velmo_firmware_list.txt\" refused: it is larger than 4 MiB"});
        QCOMPARE(FColours, QList<quint32>{ConsoleColor::LightRed});
        // With no rows, a choice does nothing and the catalogue stays ready.
        FCat->Choose(0);
        QVERIFY(FCat->FwSelectReady());
    }

    void choosingAVersionPreparesBothImages()
    {
        QVERIFY(listShown());
        // Five rows, the empty one included, matching kList.
        QCOMPARE(FCat->Rows().size(), 5);
        QVERIFY(!QFile::exists(FIn.FwDir + "user_1_7.zip"));
        QSignalSpy progress(FCat.get(), &TFirmwareCatalogue::ArchiveProgress);
        FCat->Choose(row("1.7"));
        // Choose only starts the work; the catalogue is busy until the download, unpack and decode
        // finish.
        QVERIFY(!FCat->FwSelectReady());
        QVERIFY(waitIdle());
        QCOMPARE(FBusy, 0);
        const auto p = FCat->Prepared();
        QCOMPARE(p->Version, QStringLiteral("1.7"));
        // The prepared images are the plain images, decoded back from the .sbin files in the
        // archive.
        QCOMPARE(p->User1, FirmwareArchive::image(1, "1.7"));
        QCOMPARE(p->User2, FirmwareArchive::image(2, "1.7"));
        QCOMPARE(FServer->requests().last().Path, kArchives + "user_1_7.zip");
        // the archive's progress ends with all of it, in the size the server gave
        QVERIFY(!progress.isEmpty());
        const qint64 size = FirmwareArchive::make("1.7").size();
        // The final progress signal reports received and total both equal to the archive's byte
        // count.
        QCOMPARE(progress.last().at(0).toLongLong(), size);
        QCOMPARE(progress.last().at(1).toLongLong(), size);
        const QStringList expected{"Downloading \"user_1_7.zip\", wait... ", "Unpacking \"user_1_7.zip\", wait... ",
                                   "Preparing  data for \"user1_1_7.sbin\", please wait..."};
        QCOMPARE(FLines.mid(0, 3), expected);
        // The decoder's three progress lines follow the "Preparing" line, then the plum timing
        // line.
        QCOMPARE(FLines.mid(3, 3), (QStringList{Sbin::ProgressLine(1), Sbin::ProgressLine(2), Sbin::ProgressLine(3)}));
        QVERIFY(FLines.at(6).startsWith(QStringLiteral("Decryption time: ")));
        QCOMPARE(FColours.at(6), ConsoleColor::Plum);
        QCOMPARE(FLines.last(), QStringLiteral("Firmware ready to use"));
        QCOMPARE(FColours.last(), ConsoleColor::Green);
        // No decoded image and no archive stays on disk; the .sbin files are kept in FW.
        QVERIFY(!QFile::exists(TFirmwareCatalogue::PreparedImagePath(FIn.TempDir)));
        QVERIFY(!QFile::exists(TFirmwareCatalogue::PreparedImagePath2(FIn.TempDir)));
        QVERIFY(!QFile::exists(FIn.FwDir + "user_1_7.zip"));
        QCOMPARE(QDir(FIn.TempDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(QDir(FIn.FwDir).entryList(QDir::Files), (QStringList{"user1_1_7.sbin", "user2_1_7.sbin"}));
        QVERIFY(FBoxes.isEmpty());
    }

    // Every way a choice can fail leaves the earlier preparation whole: images and version.
    void failuresKeepTheEarlierPreparation_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("line");
        QTest::newRow("error code") << "1.9" << "ERROR! Firmware \"user_1_9.zip\" not yet exist on webserver";
        // No 1.8 archive is served, so it is reported as not found.
        QTest::newRow("not found") << "1.8" << "ERROR! Firmware URL not found!";
        QTest::newRow("no user2") << "2.0" << "ERROR: Firmware file \"user2_2_0.sbin\" not exist!";
        QTest::newRow("unsafe version") << "../../evil" << "ERROR! Firmware version \"../../evil\" refused: a version may not hold \"/\" or \"\\\"";
    }
    void failuresKeepTheEarlierPreparation()
    {
        QFETCH(QString, version);
        QFETCH(QString, line);
        FServer->setRoute(kArchives + "user_1_9.zip", 500, "broken");
        QVERIFY(listShown());
        // 1.7 is prepared first, as the preparation every failure must leave untouched.
        FCat->Choose(row("1.7"));
        QVERIFY(waitIdle());
        const auto before = FCat->Prepared();
        QCOMPARE(before->Version, QStringLiteral("1.7"));
        FLines.clear();
        QList<TFirmwareListRow> rows = FCat->Rows();
        if (row(version) < 0) { // a version the server lists but does not have
            // 1.9 is not in kList, so the list is served again with an added row "x|1.9" and shown
            // again.
            FServer->setRoute(TFirmwareCatalogue::ListPath(), 200, kList + version.toUtf8().prepend("x|") + "\n");
            QVERIFY(listShown());
        }
        // Counts requests before the choice, so a version refused up front can be seen to fetch
        // nothing.
        const int requests = FServer->requestCount();
        FCat->Choose(row(version));
        QVERIFY(waitIdle());
        QVERIFY2(FLines.contains(line), qPrintable(FLines.join(QLatin1Char('\n'))));
        QVERIFY(!FLines.contains(QStringLiteral("Firmware ready to use")));
        // The prepared result must still compare equal to the one taken before the failed choice.
        QCOMPARE(FCat->Prepared(), before);
        QCOMPARE(FCat->Prepared()->Version, QStringLiteral("1.7"));
        QCOMPARE(FBusy, 0);
        if (version.contains(QLatin1Char('/')))
            QCOMPARE(FServer->requestCount(), requests); // nothing was fetched for it
        QVERIFY(!QFile::exists(FRoot.filePath("evil")));
    }

    void connectionRefusedEndsTheChoice()
    {
        QVERIFY(listShown());
        // Only the server address changes after the list is shown; the provider passes it on to
        // the choice.
        FIn.Server = TLocalHttpServer::unreachableUrl().toString(QUrl::RemovePath);
        FCat->Choose(row("1.7"));
        QVERIFY(waitIdle());
        QCOMPARE(FBusy, 0);
        QVERIFY(FCat->Prepared()->IsEmpty());
        // A refused connection ends the choice with only the Downloading line, and nothing is
        // prepared.
        QCOMPARE(FLines, QStringList{"Downloading \"user_1_7.zip\", wait... "});
    }

    void listFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("not found") << 404 << QStringList{"ERROR! Firmware List URL not found!"};
        // A 500 on the list fails it without any console line, unlike a 404.
        QTest::newRow("server error") << 500 << QStringList{};
    }
    void listFailures()
    {
        QFETCH(int, status);
        QFETCH(QStringList, lines);
        FServer->setRoute(TFirmwareCatalogue::ListPath(), status, "no");
        FCat->SetUse(true);
        QTRY_COMPARE(FCat->ListState(), TCatalogueListState::Failed);
        QCOMPARE(FLines, lines);
    }

    void doubleClickWhileFetchingIsIgnored()
    {
        TLocalHttpRoute slow;
        slow.Body = FirmwareArchive::make("1.7");
        slow.DelayMs = 400;
        FServer->setRoute(kArchives + "user_1_7.zip", slow);
        QVERIFY(listShown());
        const int before = FServer->requestCount();
        // The second and third choices fall inside the 400 ms delay of the first download and are
        // ignored: one request, one preparation.
        FCat->Choose(row("1.7"));
        FCat->Choose(row("1.8"));
        FCat->Choose(row("1.7"));
        QVERIFY(waitIdle());
        QCOMPARE(FServer->requestCount(), before + 1);
        QCOMPARE(FCat->Prepared()->Version, QStringLiteral("1.7"));
        QCOMPARE(FLines.count(QStringLiteral("Firmware ready to use")), 1);
    }

    void untickingDuringTheDownloadPreparesNothing()
    {
        TLocalHttpRoute slow;
        slow.Body = FirmwareArchive::make("1.7");
        slow.DelayMs = 300;
        FServer->setRoute(kArchives + "user_1_7.zip", slow);
        QVERIFY(listShown());
        FCat->Choose(row("1.7"));
        // Two requests, the list and then the archive, so the untick lands while the delayed
        // archive is still on its way.
        QVERIFY(FServer->waitForRequests(2));
        FCat->SetUse(false);
        QVERIFY(waitIdle());
        QCOMPARE(FBusy, 0);
        // Longer than the 300 ms delay, so a late reply would have arrived by now.
        QTest::qWait(500); // nothing arrives late either
        QVERIFY(FCat->Prepared()->IsEmpty());
        QVERIFY(!FLines.contains(QStringLiteral("Firmware ready to use")));
        QVERIFY(FLines.last().contains(QStringLiteral("not prepared")));
    }

    // The firmware folder may hold .sbin files of an earlier download: only this archive's count.
    void staleFilesAreNeverDecoded()
    {
        // The archive holds neither image, while FW already holds .sbin files with the same names;
        // the error shows they were not used.
        FServer->setRoute(kArchives + "user_2_0.zip", 200, FirmwareArchive::make("2.0", false, false));
        QVERIFY(writeFile(FIn.FwDir + "user1_2_0.sbin", Sbin::Encode("stale one")));
        QVERIFY(writeFile(FIn.FwDir + "user2_2_0.sbin", Sbin::Encode("stale two")));
        QVERIFY(listShown());
        FCat->Choose(row("2.0"));
        QVERIFY(waitIdle());
        QVERIFY(FLines.contains(QStringLiteral("ERROR: Firmware file \"user1_2_0.sbin\" not exist!")));
        QVERIFY(FCat->Prepared()->IsEmpty());
    }

    // A hostile archive: its escaping entry is refused and named, the firmware still prepared.
    void archiveEntriesOutsideTheFolderAreRefused()
    {
        QTemporaryDir dir;
        const QByteArray good = FirmwareArchive::make("1.7");
        // Repack with an extra entry named to climb out of the unpack folder.
        QVERIFY(writeFile(dir.filePath("a.zip"), good));
        // Flags 0 open the existing archive to add to it; the static buffer stays valid until
        // zip_close.
        zip_t* za = zip_open(QFile::encodeName(dir.filePath("a.zip")).constData(), 0, nullptr);
        QVERIFY(za);
        static const char evil[] = "evil";
        zip_file_add(za, "../../../escaped.txt", zip_source_buffer(za, evil, 4, 0), 0);
        QCOMPARE(zip_close(za), 0);
        FServer->setRoute(kArchives + "user_1_7.zip", 200, readFile(dir.filePath("a.zip")));
        QVERIFY(listShown());
        FCat->Choose(row("1.7"));
        QVERIFY(waitIdle());
        QVERIFY(FLines.contains(QStringLiteral("Refused archive entry \"../../../escaped.txt\" (leads out of the target folder)")));
        QCOMPARE(FCat->Prepared()->Version, QStringLiteral("1.7"));
        QVERIFY(!QFile::exists(FRoot.filePath("escaped.txt")));
        // The path resolves to the folder above TempDir, where the entry would have landed.
        QVERIFY(!QFile::exists(QDir(FIn.TempDir).filePath("../escaped.txt")));
    }

    // A damaged archive: the missing file is said first, then the unpacking error box.
    void corruptArchiveIsReportedAfterTheDecodeStep()
    {
        // Only the first 3000 bytes are served, so unpacking fails on a damaged archive.
        FServer->setRoute(kArchives + "user_1_7.zip", 200, FirmwareArchive::make("1.7").left(3000));
        QVERIFY(listShown());
        FCat->Choose(row("1.7"));
        QVERIFY(waitIdle());
        // The missing image is reported in the console, and the unzip error comes as one message
        // box.
        QVERIFY(FLines.contains(QStringLiteral("ERROR: Firmware file \"user1_1_7.sbin\" not exist!")));
        QCOMPARE(FBoxes.size(), 1);
        QVERIFY(FBoxes.first().startsWith(QStringLiteral("Błąd podczas rozpakowywania plików z archiwum ZIP: ")));
        QVERIFY(FCat->Prepared()->IsEmpty());
        // A failed unpack leaves nothing behind in TempDir.
        QCOMPARE(QDir(FIn.TempDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }
};

QTEST_GUILESS_MAIN(TstFirmwareCatalogue)
#include "tst_firmwarecatalogue.moc"
