// Percent, rate and time left from progress samples, with a clock the test moves.
#include "ProgressEstimate.h"

#include <QTest>

class TstProgressEstimate : public QObject
{
    Q_OBJECT

private slots:
    void estimate_data()
    {
        QTest::addColumn<qint64>("total");
        // pairs of (milliseconds since the start, units done)
        QTest::addColumn<QList<qint64>>("samples");
        QTest::addColumn<int>("percent");
        QTest::addColumn<qint64>("msLeft");
        QTest::addColumn<QString>("text");

        QTest::newRow("just started") << qint64(100) << QList<qint64>{} << 0 << qint64(-1) << QStringLiteral("0%");
        // The rate is units per elapsed ms since Start: 20 units in 2000 ms is 0.01 per ms, so the
        // 80 units left take 8000 ms.
        QTest::newRow("steady") << qint64(100) << QList<qint64>{1000, 10, 2000, 20} << 20 << qint64(8000)
                                << QStringLiteral("20%, 0:08 left");
        QTest::newRow("bytes, not percent") << qint64(4000) << QList<qint64>{2000, 1000} << 25 << qint64(6000)
                                            << QStringLiteral("25%, 0:06 left");
        // At 900 ms the estimator gives no time left yet, while the 1000 ms in "steady" is enough
        // for an estimate.
        QTest::newRow("too soon to say") << qint64(100) << QList<qint64>{400, 5, 900, 9} << 9 << qint64(-1)
                                         << QStringLiteral("9%");
        // With 60 units left at 40 per 3000 ms, the time left is 4500 ms; the text rounds this up
        // to 0:05.
        QTest::newRow("rounded up to the second") << qint64(100) << QList<qint64>{3000, 40} << 40 << qint64(4500)
                                                  << QStringLiteral("40%, 0:05 left");
        // a fast start does not hide that the work has slowed down: only the last seconds count
        QTest::newRow("slowed down") << qint64(100)
                                     << QList<qint64>{1000, 50, 2000, 52, 3000, 54, 4000, 56, 5000, 58, 6000, 60, 7000, 62}
                                     << 62 << qint64(19000) << QStringLiteral("62%, 0:19 left");
        // the flasher counts each region from 0: the old rate says nothing about the new region
        QTest::newRow("count starts over") << qint64(100) << QList<qint64>{1000, 50, 2000, 100, 2500, 10} << 10
                                           << qint64(-1) << QStringLiteral("10%");
        // The drop to 0 at 2500 ms starts a new count. The 20 units in the next 2000 ms give 0.01
        // per ms, so the 80 units left take 8000 ms.
        QTest::newRow("new count measured afresh") << qint64(100)
                                                   << QList<qint64>{1000, 50, 2000, 100, 2500, 0, 4500, 20}
                                                   << 20 << qint64(8000) << QStringLiteral("20%, 0:08 left");
        QTest::newRow("finished") << qint64(100) << QList<qint64>{1000, 50, 2000, 100} << 100 << qint64(0)
                                  << QStringLiteral("100%");
        // 130 units of 100 are held at 100%, with nothing left.
        QTest::newRow("past the total") << qint64(100) << QList<qint64>{1000, 130} << 100 << qint64(0)
                                        << QStringLiteral("100%");
        QTest::newRow("no progress") << qint64(100) << QList<qint64>{1000, 0, 6000, 0} << 0 << qint64(-1)
                                     << QStringLiteral("0%");
        // One unit in 10 s leaves about 1e13 ms for the rest, which is reported as unknown (-1).
        QTest::newRow("a crawl beyond saying") << qint64(1000000000) << QList<qint64>{10000, 1} << 0 << qint64(-1)
                                               << QStringLiteral("0%");
        // Without a total, percent is -1 and the text is empty, even though a rate can be
        // measured.
        QTest::newRow("total unknown") << qint64(0) << QList<qint64>{1000, 500} << -1 << qint64(-1) << QString();
        // 9980 units at 20 per 10000 ms take 4990000 ms; past an hour this shows as 1:23:10.
        QTest::newRow("an hour and more") << qint64(10000) << QList<qint64>{10000, 20} << 0 << qint64(4990000)
                                          << QStringLiteral("0%, 1:23:10 left");
        // a clock that steps back is taken as standing still, never as a negative span
        QTest::newRow("clock steps back") << qint64(100) << QList<qint64>{2000, 20, 1500, 30} << 30 << qint64(4667)
                                          << QStringLiteral("30%, 0:05 left");
    }
    void estimate()
    {
        QFETCH(qint64, total);
        QFETCH(QList<qint64>, samples);
        QFETCH(int, percent);
        QFETCH(qint64, msLeft);
        QFETCH(QString, text);

        qint64 now = 0;
        // The clock lambda captures now by reference, so setting now before each Advance stamps
        // that sample with the row's time.
        TProgressEstimate e([&now] { return now; });
        e.Start(total);
        // Samples come in (time, units) pairs, and the i + 1 bound skips a trailing odd value.
        for (qsizetype i = 0; i + 1 < samples.size(); i += 2) {
            now = samples[i];
            e.Advance(samples[i + 1]);
        }
        QCOMPARE(e.Percent(), percent);
        // In "clock steps back" the second sample keeps the clock at 2000 ms: 30 units there give
        // 0.015 per ms, so the 70 units left take about 4667 ms.
        QCOMPARE(e.MsLeft(), msLeft);
        QCOMPARE(e.Text(), text);
    }

    // A total that becomes known later (a transfer learns its size from its peer) keeps the rate.
    void totalLearnedLater()
    {
        qint64 now = 0;
        TProgressEstimate e([&now] { return now; });
        e.Start(0);
        now = 2000;
        e.Advance(40);
        QCOMPARE(e.Text(), QString());
        // The 40 units seen at 2000 ms stay in the samples. The total learned later therefore
        // gives 20%, and 160 units left at 0.02 per ms take 8000 ms.
        e.SetTotal(200);
        QCOMPARE(e.Percent(), 20);
        QCOMPARE(e.MsLeft(), qint64(8000));
        // a new piece of work forgets the old samples
        e.Start(200);
        now = 2500;
        e.Advance(10);
        // Start ran at 2000 ms, so only the 500 ms since then count, which is too little for an
        // estimate.
        QCOMPARE(e.MsLeft(), qint64(-1));
    }

    void duration_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << qint64(0) << QStringLiteral("0:00");
        QTest::newRow("negative") << qint64(-5) << QStringLiteral("0:00");
        QTest::newRow("a moment") << qint64(1) << QStringLiteral("0:01");
        // Seconds are rounded up, so 59001 ms shows as a full minute.
        QTest::newRow("just under a minute") << qint64(59001) << QStringLiteral("1:00");
        QTest::newRow("minutes") << qint64(754000) << QStringLiteral("12:34");
        QTest::newRow("an hour") << qint64(3600000) << QStringLiteral("1:00:00");
        QTest::newRow("hours") << qint64(3723000) << QStringLiteral("1:02:03");
    }
    void duration()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(TProgressEstimate::Duration(ms), text);
    }
};

QTEST_GUILESS_MAIN(TstProgressEstimate)
#include "tst_progressestimate.moc"
