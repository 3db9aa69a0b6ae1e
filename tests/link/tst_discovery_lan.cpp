// The module search on a private LAN (module-lan.sh): every simulated module in its own network
// namespace, the broadcast never leaving the test's namespaces.
#include "CheckWiFiThreadU.h"
#include "DvBootLoad.h"
#include "LanModules.h"

#include <QSignalSpy>
#include <QtTest>

// Tests of the module search against simulated LAN modules. Each test starts only the modules it
// needs through FModules, and cleanup stops them all, so every search sees only the current test's
// hosts.
class TstDiscoveryLan : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void threeModules();
    void noModuleAnswers();
    void moduleAnsweringTwiceIsListedTwice();
    void secondSearchWhileOneRuns();
    void malformedAnswerIsSkipped();
    void everyCheckFails();
    void longAnswersAreReadWhole();

private:
    // Everything one search emitted, in arrival order: statuses as "text code", each list with its
    // count beside it at the same index, each action end with its status, and console notes.
    struct TRun {
        QStringList statuses;
        QList<TWIFIList> lists;
        QList<int> counts;
        QList<QPair<TMBaction, int>> ends;
        QStringList notes;
    };
    // Runs one search to its end.
    void search(TDvBootload& link, TRun& r);
    // Shared by all tests. Every test's modules are stopped in cleanup, so none survives into the
    // next test.
    TLanModules FModules;
};

void TstDiscoveryLan::initTestCase()
{
    // A non-empty reason from TLanModules::unavailable skips the whole test case. Three hosts are
    // needed because threeModules and malformedAnswerIsSkipped place modules on hosts 1 to 3.
    const QString why = TLanModules::unavailable();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QVERIFY(TLanModules::hosts() >= 3);
}

void TstDiscoveryLan::cleanup()
{
    FModules.stopAll();
    // Waits up to 10 s until no TCheckWiFi worker is counted as running, so the next test's search
    // never overlaps a check still left from this one.
    QTRY_COMPARE_WITH_TIMEOUT(TCheckWiFi::Running(), 0, 10000);
}

void TstDiscoveryLan::search(TDvBootload& link, TRun& r)
{
    // Every lambda writes into the caller's r by reference. The disconnect at the end of search
    // stops them before r can go out of scope.
    connect(&link, &TDvBootload::OnStatus, this, [&](TDvBootload*, const QString& d, int e) {
        r.statuses << QStringLiteral("%1 %2").arg(d).arg(e);
    });
    connect(&link, &TDvBootload::OnGetWiFiList, this, [&](TDvBootload*, const TWIFIList& l, int cnt) {
        r.lists << l;
        r.counts << cnt;
    });
    connect(&link, &TDvBootload::OnActionEnd, this, [&](TDvBootload*, TMBaction a, int s) { r.ends << qMakePair(a, s); });
    connect(&link, &TDvBootload::OnNote, this, [&](TDvBootload*, const QString& t) { r.notes << t; });
    link.GetWiFiModulesList();
    // A failed QTRY here returns only from search, which is why every caller checks
    // QTest::currentTestFailed before comparing.
    QTRY_COMPARE_WITH_TIMEOUT(r.ends.size(), 1, 15000);
    // The short extra wait lets a late second end or list arrive, so the callers' exact counts
    // would catch it.
    QTest::qWait(20);
    link.disconnect(this);
}

void TstDiscoveryLan::threeModules()
{
    QVERIFY(FModules.start(2, "esp"));
    QVERIFY(FModules.start(1, "generic"));
    QVERIFY(FModules.start(3, "esp", "silent"));
    TDvBootload link;
    TRun r;
    search(link, r);
    if (QTest::currentTestFailed())
        return;
    // An empty status list means the search reported no error at all.
    QCOMPARE(r.statuses, QStringList());
    QCOMPARE(r.counts, QList<int>{2});
    const TWIFIList expected{
        {"10.77.0.11", "8899", "TCP", "Server", "115200", "GENERIC-1", false},
        {"10.77.0.12", "8899", "TCP", "Server", "115200", "ESP-2", true},
    };
    QCOMPARE(r.lists.value(0), expected);
    // The component keeps the last list, and WiFiList returns the same two entries that were
    // emitted.
    QCOMPARE(link.WiFiList(), expected);
    QCOMPARE(r.ends.value(0), qMakePair(TMBaction::_wifi_list, 2));
    // Once the search has ended, DvBootCanClose is true again.
    QVERIFY(link.DvBootCanClose);
}

void TstDiscoveryLan::noModuleAnswers()
{
    TDvBootload link;
    QElapsedTimer t;
    t.start();
    TRun r;
    search(link, r);
    if (QTest::currentTestFailed())
        return;
    // The duration is only logged and not asserted, so a slow machine cannot fail this test.
    qInfo("no answer: the search ended after %lld ms", t.elapsed());
    QCOMPARE(r.statuses, QStringList{"Get WiFi modules list - Timeout -200"});
    QVERIFY(r.lists.isEmpty());
    // no action status of its own: the previous run's (none yet) stays
    QCOMPARE(r.ends.value(0), qMakePair(TMBaction::_wifi_list, 0));
}

void TstDiscoveryLan::moduleAnsweringTwiceIsListedTwice()
{
    // A module that answers twice is not merged: the count is 2, and both entries carry
    // 10.77.0.11.
    QVERIFY(FModules.start(1, "esp", "twice"));
    TDvBootload link;
    TRun r;
    search(link, r);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(r.counts, QList<int>{2});
    QCOMPARE(r.lists.value(0).value(0).IP, QStringLiteral("10.77.0.11"));
    QCOMPARE(r.lists.value(0).value(1).IP, QStringLiteral("10.77.0.11"));
}

void TstDiscoveryLan::secondSearchWhileOneRuns()
{
    QVERIFY(FModules.start(1, "esp"));
    TDvBootload link;
    QStringList statuses;
    connect(&link, &TDvBootload::OnStatus, [&](TDvBootload*, const QString& d, int e) {
        statuses << QStringLiteral("%1 %2").arg(d).arg(e);
    });
    QSignalSpy ends(&link, &TDvBootload::OnActionEnd);
    QSignalSpy lists(&link, &TDvBootload::OnGetWiFiList);
    link.GetWiFiModulesList();
    // DvBootCanClose is false right after the call returns, so the search runs in the background.
    QVERIFY(!link.DvBootCanClose);
    // The second call is refused at once with status -250 and starts nothing. The later checks
    // show that only one end, one list and one status arrive even after a further 100 ms.
    link.GetWiFiModulesList();
    QCOMPARE(statuses, QStringList{"Thread is Active, try again -250"});
    QTRY_COMPARE_WITH_TIMEOUT(ends.size(), 1, 10000);
    QTest::qWait(100);
    QCOMPARE(ends.size(), 1);
    QCOMPARE(lists.size(), 1);
    QCOMPARE(statuses.size(), 1);
}

void TstDiscoveryLan::malformedAnswerIsSkipped()
{
    // Binary garbage from one host, two fields from another: both skipped, one console note,
    // the good module still listed.
    QVERIFY(FModules.start(1, "generic", "garbage"));
    QVERIFY(FModules.start(2, "esp"));
    // Host 3 gets an empty name and a one-character MAC, which gives the malformed answer of the
    // comment above.
    QVERIFY(FModules.start(3, "esp", "none", {"--mac", "X", "--name", ""}));
    TDvBootload link;
    TRun r;
    search(link, r);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(r.counts, QList<int>{2});
    QCOMPARE(r.lists.value(0).value(0).IP, QStringLiteral("10.77.0.12"));
    QCOMPARE(r.notes.size(), 1);
    // QVERIFY2 prints the note itself when the text does not match.
    QVERIFY2(r.notes.value(0).contains("is not a module's answer - skipped"), qPrintable(r.notes.value(0)));
}

void TstDiscoveryLan::everyCheckFails()
{
    // Both generic hosts answer, but each fails a check. The search still ends without a status,
    // with a count of 0, an empty list and an end status of 0.
    QVERIFY(FModules.start(1, "generic", "wrong-cid"));
    QVERIFY(FModules.start(2, "generic", "short-netp"));
    TDvBootload link;
    TRun r;
    search(link, r);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(r.statuses, QStringList());
    QCOMPARE(r.counts, QList<int>{0});
    QCOMPARE(r.lists.value(0), TWIFIList());
    QCOMPARE(r.ends.value(0), qMakePair(TMBaction::_wifi_list, 0));
}

void TstDiscoveryLan::longAnswersAreReadWhole()
{
    // A generic module whose every answer is longer than an Ethernet frame's payload (1472 bytes):
    // the name comes after a long MAC field, the AT answers after their padding.
    QVERIFY(FModules.start(1, "generic", "none", {"--mac", QString(1500, QLatin1Char('A')), "--answer-padding", "1500"}));
    TDvBootload link;
    TRun r;
    search(link, r);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(r.notes, QStringList());
    QCOMPARE(r.counts, QList<int>{1});
    const TWIFIList expected{{"10.77.0.11", "8899", "TCP", "Server", "115200", "GENERIC-1", false}};
    QCOMPARE(r.lists.value(0), expected);
}

namespace QTest {
// QtTest uses this to print a TWIFIitem when a comparison fails, and it deletes the string that
// qstrdup allocated with new[].
template <>
char* toString(const TWIFIitem& i)
{
    // The six strings fill %1 to %6 in one multi-argument call. The flag then fills %7, the lowest
    // placeholder left.
    return qstrdup(QStringLiteral("%1|%2|%3|%4|%5|%6|%7").arg(i.IP, i.Port, i.UDP_TCP, i.cln_srv, i.Baudrate, i.Name).arg(i.isESP).toUtf8());
}
}

QTEST_GUILESS_MAIN(TstDiscoveryLan)
#include "tst_discovery_lan.moc"
