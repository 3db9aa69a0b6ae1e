// The module check, the link component's connect path and guards, and the search's parsing, on
// loopback against the module simulator.
#include "CheckWiFiThreadU.h"
#include "DvBootLoad.h"
#include "ModuleSimulator.h"
#include "UartUploadThreadU.h"

#include <QSignalSpy>
#include <QtTest>

using Kind = TModuleSimulator::TOptions::Kind;
using M = TModuleSimulator::TOptions::Misbehaviour;

class TstCheckWiFi : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void exchange_data();
    void exchange();
    void exchangeSendsNoCommandWhenTheAddressDiffers();
    void longAnswersAreReadWhole_data();
    void longAnswersAreReadWhole();
    void connectSequence_data();
    void connectSequence();
    void blankPasswordBecomesTheDefault();
    void disconnectWhileDownRaisesNothing();
    void noConnectEventsWithoutHandler();
    void refusedAddressChange();
    void lateResultAfterTheRunGaveUp();
    void staleCheckDoesNotSpeakForTheLink();
    void listEntry_data();
    void listEntry();
    void listRow_data();
    void listRow();
    void parseWiFiList_data();
    void parseWiFiList();
};

namespace {
// OwnAddress is set to loopback so that the simulator's replies name the same address the checks
// ask about.
struct TSim {
    TModuleSimulator sim;
    explicit TSim(Kind kind, M misbehave = M::None)
    {
        sim.options().AssistKind = kind;
        sim.options().Misbehave = misbehave;
        sim.options().OwnAddress = "127.0.0.1";
    }
    bool start() { return sim.start(QHostAddress(QHostAddress::LocalHost)); }
    // The port is given as text because the link and check APIs take ports as QString.
    QString port() const { return QString::number(sim.assistPort()); }
};

// Replies the check reads arrive at once here: a short wait keeps the silent cases short.
constexpr int kWait = 400;

// seen stays empty when the check never reports a module kind, and it is copied out only when the
// caller asks for it.
QString check(TSim& s, const QString& ip, std::optional<bool>* kind = nullptr)
{
    QString result;
    std::optional<bool> seen;
    // The simulator answers from this thread's loop while the check runs on another.
    QThread* t = QThread::create([&] {
        result = TCheckWiFi::Exchange(ip, s.port(), DefaultWifiPassword(), [&](bool esp) { seen = esp; }, kWait);
    });
    t->start();
    // Polling with qWait keeps this thread's event loop serving the simulator; a plain t->wait()
    // would block it and the check would only see silence.
    while (!t->isFinished())
        QTest::qWait(5);
    t->wait();
    delete t;
    if (kind)
        *kind = seen;
    return result;
}
} // namespace

// Waits, up to 10 s, until no check thread is still running, so a check from one test cannot
// outlast it.
void TstCheckWiFi::cleanup()
{
    QTRY_COMPARE_WITH_TIMEOUT(TCheckWiFi::Running(), 0, 10000);
}

void TstCheckWiFi::exchange_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("misbehave");
    QTest::addColumn<QByteArray>("netp");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("seenKind"); // -1 none, 0 generic, 1 ESP

    const QByteArray netp = "+ok=TCP,Server,8899,10.10.100.100";
    const QString generic = "8899,TCP,Server,115200,:V1L2M3:,";
    // The expected result starts with port, protocol and role from the NETP answer, then a baud
    // rate and a marker that differs between ESP and generic modules.
    QTest::newRow("ESP firmware") << int(Kind::Esp) << int(M::None) << netp << "127.0.0.1"
                                  << "8899,TCP,Server,115200,:E1S2P3:," << 1;
    QTest::newRow("generic") << int(Kind::Generic) << int(M::None) << netp << "127.0.0.1" << generic << 0;
    // The same result as without spaces, so the fields of the NETP answer are trimmed.
    QTest::newRow("spaces after commas") << int(Kind::Generic) << int(M::None)
                                         << QByteArray("+ok=TCP, Server, 8899, 10.10.100.100") << "127.0.0.1" << generic << 0;
    // In these rows the kind is reported (0) before the failure, so the callback fires even when
    // the exchange ends in "error".
    QTest::newRow("wrong CID") << int(Kind::Generic) << int(M::WrongCid) << netp << "127.0.0.1" << "error" << 0;
    QTest::newRow("short NETP") << int(Kind::Generic) << int(M::ShortNetp) << netp << "127.0.0.1" << "error" << 0;
    QTest::newRow("answers twice") << int(Kind::Generic) << int(M::AnswerTwice) << netp << "127.0.0.1" << generic << 0;
    // Here the callback never fires, either because no usable reply comes or because there is no
    // address to ask.
    QTest::newRow("garbage") << int(Kind::Generic) << int(M::Garbage) << netp << "127.0.0.1" << "error" << -1;
    QTest::newRow("silent") << int(Kind::Esp) << int(M::Silent) << netp << "127.0.0.1" << "error" << -1;
    QTest::newRow("empty RemoteIP") << int(Kind::Generic) << int(M::None) << netp << "" << "error" << -1;
}

void TstCheckWiFi::exchange()
{
    QFETCH(int, kind);
    QFETCH(int, misbehave);
    QFETCH(QByteArray, netp);
    QFETCH(QString, ip);
    QFETCH(QString, result);
    QFETCH(int, seenKind);
    TSim s{Kind(kind), M(misbehave)};
    s.sim.options().NetpAnswer = netp;
    QVERIFY(s.start());
    std::optional<bool> seen;
    QCOMPARE(check(s, ip, &seen), result);
    QCOMPARE(seen ? int(*seen) : -1, seenKind);
}

// Both own addresses fail the match, and the simulator receives only the password message: no
// command follows it.
void TstCheckWiFi::exchangeSendsNoCommandWhenTheAddressDiffers()
{
    // 127.0.0.10 contains 127.0.0.1 as text, and an answer without any address
    for (const QByteArray& own : {QByteArray("127.0.0.10"), QByteArray("module")}) {
        TSim s(Kind::Generic);
        s.sim.options().OwnAddress = own;
        QVERIFY(s.start());
        QCOMPARE(check(s, "127.0.0.1"), QStringLiteral("error"));
        QCOMPARE(s.sim.assistMessages(), QList<QByteArray>{DefaultWifiPassword().toLatin1()});
    }
}

void TstCheckWiFi::longAnswersAreReadWhole_data()
{
    QTest::addColumn<int>("padding");
    // The NETP answer is the longest: 33 bytes before the padding.
    QTest::newRow("one byte past an Ethernet frame") << 1473 - 33;
    // 65507 is the largest UDP payload over IPv4.
    QTest::newRow("the largest datagram") << 65507 - 33;
}

void TstCheckWiFi::longAnswersAreReadWhole()
{
    // A generic module may pad its answers: what counts stands after the blanks.
    QFETCH(int, padding);
    TSim s(Kind::Generic);
    s.sim.options().AnswerPadding = padding;
    QVERIFY(s.start());
    QCOMPARE(check(s, "127.0.0.1"), QStringLiteral("8899,TCP,Server,115200,:V1L2M3:,"));
}

// Status events are shown with their description and code, and connect events with 1 or 0. The
// order is compared exactly.
void TstCheckWiFi::connectSequence_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("misbehave");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<bool>("esp");
    QTest::newRow("ESP module") << int(Kind::Esp) << int(M::None)
                                << QStringList{"status connecting 999", "connect 1", "status WiFi Connected Success 0"} << true;
    QTest::newRow("generic module") << int(Kind::Generic) << int(M::None)
                                    << QStringList{"status connecting 999", "connect 1", "status WiFi Connected Success 0"}
                                    << false;
    // a NETP answer of two fields ends the check like any other failure, not at "connecting"
    QTest::newRow("short NETP") << int(Kind::Generic) << int(M::ShortNetp)
                                << QStringList{"status connecting 999", "status WIFI Connection problem -200", "connect 0",
                                               "status WiFi Disconnected -215"}
                                << false;
    QTest::newRow("silent") << int(Kind::Esp) << int(M::Silent)
                            << QStringList{"status connecting 999", "status WIFI Connection problem -200", "connect 0",
                                           "status WiFi Disconnected -215"}
                            << false;
}

void TstCheckWiFi::connectSequence()
{
    QFETCH(int, kind);
    QFETCH(int, misbehave);
    QFETCH(QStringList, events);
    QFETCH(bool, esp);
    TSim s{Kind(kind), M(misbehave)};
    QVERIFY(s.start());
    TDvBootload link;
    link.SetAssistPort(s.port());
    QStringList seen;
    connect(&link, &TDvBootload::OnStatus, [&](TDvBootload*, const QString& d, int e) {
        seen << QStringLiteral("status %1 %2").arg(d).arg(e);
    });
    connect(&link, &TDvBootload::OnWiFiConnect, [&](TDvBootload* b, bool ok) {
        seen << QStringLiteral("connect %1").arg(int(ok));
        // By the time OnWiFiConnect fires, WiFiActive already equals the reported result.
        QCOMPARE(b->WiFiActive(), ok);
    });
    link.SetRemoteIP(QStringLiteral("127.0.0.1"));
    // SetWiFiActive(true) only starts a check; the link stays down until the check succeeds.
    link.SetWiFiActive(true);
    QVERIFY(!link.WiFiActive()); // only the check brings the link up
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), events.size(), 5000);
    // The extra wait gives any surplus event time to arrive before the exact comparison.
    QTest::qWait(50);
    QCOMPARE(seen, events);
    QCOMPARE(link.IsESP8266(), esp);
}

// Nothing listens on port 9, so the check fails and the link stays down, which allows the second
// SetWiFiActive(true) below.
void TstCheckWiFi::blankPasswordBecomesTheDefault()
{
    TDvBootload link;
    link.WifiPassword = QStringLiteral("   ");
    link.SetAssistPort(QStringLiteral("9")); // nothing listens there
    link.SetRemoteIP(QStringLiteral("127.0.0.1"));
    link.SetWiFiActive(true);
    // A password of only blanks is replaced by the default when the check starts.
    QCOMPARE(link.WifiPassword, QStringLiteral("QN-D42PROBEWAVEZT"));
    link.WifiPassword = QStringLiteral("own secret");
    link.SetWiFiActive(true); // still down: a second check, the password as stored
    QCOMPARE(link.WifiPassword, QStringLiteral("own secret"));
}

void TstCheckWiFi::disconnectWhileDownRaisesNothing()
{
    TDvBootload link;
    QSignalSpy status(&link, &TDvBootload::OnStatus);
    QSignalSpy conn(&link, &TDvBootload::OnWiFiConnect);
    link.SetWiFiActive(false);
    QTest::qWait(20);
    QCOMPARE(status.size(), 0);
    QCOMPARE(conn.size(), 0);
}

// Without an OnWiFiConnect handler, only the "connecting" status appears: there is no success
// status and no disconnect status.
void TstCheckWiFi::noConnectEventsWithoutHandler()
{
    TSim s(Kind::Esp);
    QVERIFY(s.start());
    TDvBootload link;
    link.SetAssistPort(s.port());
    QStringList seen;
    connect(&link, &TDvBootload::OnStatus, [&](TDvBootload*, const QString& d, int) { seen << d; });
    link.SetRemoteIP(QStringLiteral("127.0.0.1"));
    link.SetWiFiActive(true);
    QTRY_VERIFY(link.WiFiActive());
    link.SetWiFiActive(false);
    QTest::qWait(50);
    QCOMPARE(seen, QStringList{"connecting"});
}

void TstCheckWiFi::refusedAddressChange()
{
    TSim s(Kind::Esp);
    QVERIFY(s.start());
    TDvBootload link;
    link.SetAssistPort(s.port());
    connect(&link, &TDvBootload::OnWiFiConnect, [](TDvBootload*, bool) {});
    link.SetRemoteIP(QStringLiteral("127.0.0.1"));
    link.SetRemotePort(QStringLiteral("8899"));
    link.SetWiFiActive(true);
    QTRY_VERIFY(link.WiFiActive());

    // While the link is up, a different address is refused: RemoteIP keeps its value and
    // ChangeIpProblem is set.
    link.SetRemoteIP(QStringLiteral("127.0.0.2"));
    link.SetRemotePort(QStringLiteral("8899")); // the same value is taken
    QCOMPARE(link.RemoteIP(), QStringLiteral("127.0.0.1"));
    QVERIFY(link.ChangeIpProblem());
    QVERIFY(!link.ChangePortProblem());
    link.SetRemotePort(QStringLiteral("1234"));
    QVERIFY(link.ChangePortProblem());
    QCOMPARE(link.RemotePort(), QStringLiteral("8899"));

    link.SetWiFiActive(false);
    QVERIFY(link.ChangeIpProblem()); // stays until the setter is called again
    link.SetRemoteIP(QStringLiteral("127.0.0.2"));
    QVERIFY(!link.ChangeIpProblem());
    QCOMPARE(link.RemoteIP(), QStringLiteral("127.0.0.2"));
}

// TWiFiSlots(2) holds two results. The check created here writes into slot 1, and the simulator
// delays its answer by 300 ms.
void TstCheckWiFi::lateResultAfterTheRunGaveUp()
{
    TSim s(Kind::Esp);
    s.sim.options().AssistDelayMs = 300;
    QVERIFY(s.start());
    auto slots_ = std::make_shared<TWiFiSlots>(2);
    auto* late = new TCheckWiFi(slots_, 1);
    late->RemoteIP = QStringLiteral("127.0.0.1");
    late->RemotePort = s.port();
    late->FWifiPassword = DefaultWifiPassword();
    late->StartFreeing();
    QVERIFY(slots_->Store(0, QStringLiteral("8899,TCP,Server,9600,:V1L2M3:,")));
    // Slot 1 is still empty after 50 ms, so the wait reports that not all slots are filled.
    QVERIFY(!slots_->WaitAllFilled(50)); // the run gives up on slot 1
    const QStringList seen = slots_->Close();
    // Close returns every slot, with an empty string for each one never filled.
    QCOMPARE(seen, QStringList({"8899,TCP,Server,9600,:V1L2M3:,", ""}));
    QTRY_COMPARE_WITH_TIMEOUT(TCheckWiFi::Running(), 0, 5000);
    QVERIFY(s.sim.assistMessages().size() == 1);
    // the late answer found the run closed: nothing stored, nothing touched
    QVERIFY(!slots_->Store(1, QStringLiteral("x")));
    QCOMPARE(slots_->Close(), seen);
}

void TstCheckWiFi::staleCheckDoesNotSpeakForTheLink()
{
    // A slow module is asked first; the user picks a silent address meanwhile. The slow one's
    // success must not bring up the link to the other address.
    TSim slow(Kind::Esp);
    slow.sim.options().AssistDelayMs = 200;
    QVERIFY(slow.start());
    TDvBootload link;
    link.SetAssistPort(slow.port());
    QList<bool> connects;
    connect(&link, &TDvBootload::OnWiFiConnect, [&](TDvBootload*, bool ok) { connects << ok; });
    link.SetRemoteIP(QStringLiteral("127.0.0.1"));
    link.SetWiFiActive(true);
    // While the link is down the new address is taken, and a check with an empty address fails at
    // once.
    link.SetRemoteIP(QStringLiteral("")); // still down: taken; this check fails at once
    link.SetWiFiActive(true);
    QTRY_COMPARE_WITH_TIMEOUT(TCheckWiFi::Running(), 0, 5000);
    QTest::qWait(50);
    // Only the failure of the second check is reported; the slow module's later success produces
    // no event.
    QCOMPARE(connects, QList<bool>{false});
    QVERIFY(!link.WiFiActive());
}

void TstCheckWiFi::listEntry_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("entry");
    // ListEntry keeps the address and the third field and drops the second field and everything
    // after the third.
    QTest::newRow("generic") << QByteArray("10.77.0.12,ACCF23A1B2C3,HF-LPB100") << "10.77.0.12,HF-LPB100";
    QTest::newRow("ESP") << QByteArray("10.77.0.12,ACCF23A1B2C3,VELMO,:ext#info:8899,TCP,Server,115200,")
                         << "10.77.0.12,VELMO";
    QTest::newRow("two fields") << QByteArray("10.77.0.12,ACCF23A1B2C3") << "";
    QTest::newRow("binary") << QByteArray("10.77.0.12,\x01\x02,name", 19) << "";
    // The explicit length keeps the embedded NUL, which the plain literal constructor would stop
    // at.
    QTest::newRow("NUL") << QByteArray("10.77.0.12,AB,na\0me", 19) << "";
    QTest::newRow("another host's address") << QByteArray("8.8.8.8,ACCF23A1B2C3,HF") << "";
    // The address must match the whole first field, not just its start.
    QTest::newRow("address as part") << QByteArray("10.77.0.123,ACCF23A1B2C3,HF") << "";
}

void TstCheckWiFi::listEntry()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, entry);
    QCOMPARE(TUploadThread::ListEntry(answer, QStringLiteral("10.77.0.12")), entry);
}

void TstCheckWiFi::listRow_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("row");
    // ListRow joins the address, the check result and the name into one line.
    QTest::newRow("generic") << "10.77.0.12,HF-LPB100" << "8899,TCP,Server,115200,:V1L2M3:,"
                             << "10.77.0.12,8899,TCP,Server,115200,:V1L2M3:,HF-LPB100";
    // A trailing CR LF is removed, and each CR or LF inside the name or description becomes a
    // space, so "\r\n" gives two spaces.
    QTest::newRow("answer ended by CR LF") << "10.77.0.12,HF\r\n" << "8899,TCP,Server,115200,:V1L2M3:,"
                                           << "10.77.0.12,8899,TCP,Server,115200,:V1L2M3:,HF";
    // A name that carries a second module's line: still one row, naming no other host.
    QTest::newRow("line break in the name")
        << "10.77.0.12,HF\n10.66.6.6,1,UDP,Client,9600,:V1L2M3:,FAKE" << "8899,TCP,Server,115200,:V1L2M3:,"
        << "10.77.0.12,8899,TCP,Server,115200,:V1L2M3:,HF 10.66.6.6,1,UDP,Client,9600,:V1L2M3:,FAKE";
    QTest::newRow("line break in the description")
        << "10.77.0.12,VELMO" << "8899,TCP,Server,115200,:E1S2P3:\r\n10.66.6.6,"
        << "10.77.0.12,8899,TCP,Server,115200,:E1S2P3:  10.66.6.6,VELMO";
}

void TstCheckWiFi::listRow()
{
    QFETCH(QString, entry);
    QFETCH(QString, result);
    QFETCH(QString, row);
    const QString made = TUploadThread::ListRow(entry, result);
    QCOMPARE(made, row);
    const TWIFIList list = TDvBootload::ParseWiFiList(made + QStringLiteral("\n") + made, 2);
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0].IP, QStringLiteral("10.77.0.12"));
    QCOMPARE(list[1].IP, QStringLiteral("10.77.0.12"));
}

void TstCheckWiFi::parseWiFiList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<TWIFIitem>>("items");
    // The fields are address, port, protocol, role, baud rate and name, with isESP true for the
    // ESP marker in the line.
    const TWIFIitem a{"10.0.0.5", "8899", "TCP", "Server", "115200", "VELMO", true};
    const TWIFIitem b{"10.0.0.6", "8899", "UDP", "Client", "9600", "HF", false};
    QTest::newRow("two") << "10.0.0.5,8899,TCP,Server,115200,:E1S2P3:,VELMO\n10.0.0.6,8899,UDP,Client,9600,:V1L2M3:,HF" << 2
                         << QList<TWIFIitem>{a, b};
    // The short second line stops the parsing: the complete third line is not read, and the
    // remaining count is filled with default items.
    QTest::newRow("short line ends the filling")
        << "10.0.0.5,8899,TCP,Server,115200,:E1S2P3:,VELMO\n10.0.0.6,8899\n10.0.0.6,8899,UDP,Client,9600,:V1L2M3:,HF" << 3
        << QList<TWIFIitem>{a, TWIFIitem{}, TWIFIitem{}};
    QTest::newRow("empty") << "" << 0 << QList<TWIFIitem>{};
    // The requested count is capped at kMaxModules default items.
    QTest::newRow("count beyond the limit is bounded") << "" << 1000000 << QList<TWIFIitem>(TUploadThread::kMaxModules);
}

void TstCheckWiFi::parseWiFiList()
{
    QFETCH(QString, text);
    QFETCH(int, count);
    QFETCH(QList<TWIFIitem>, items);
    QCOMPARE(TDvBootload::ParseWiFiList(text, count), items);
}

namespace QTest {
// This specialisation lets QCOMPARE print both items when a list comparison fails; QTest frees the
// string qstrdup returns.
template <>
char* toString(const TWIFIitem& i)
{
    return qstrdup(QStringLiteral("%1|%2|%3|%4|%5|%6|%7").arg(i.IP, i.Port, i.UDP_TCP, i.cln_srv, i.Baudrate, i.Name).arg(i.isESP).toUtf8());
}
}

QTEST_GUILESS_MAIN(TstCheckWiFi)
#include "tst_checkwifi.moc"
