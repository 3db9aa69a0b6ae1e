#pragma once
// How far a long piece of work has come and how long it still needs, worked out from samples of
// its progress (bytes, packets, percent: any unit). The window shows Text() beside a gauge; the
// command line can print it beside its own bar.
#include <QString>
#include <QtGlobal>
#include <deque>
#include <functional>

class TProgressEstimate
{
public:
    // Milliseconds from any fixed start, never going back; the default is a monotonic clock.
    using TClock = std::function<qint64()>;

    explicit TProgressEstimate(TClock clock = {});

    // New work of `total` units (0 or less: the total is not known yet); forgets every sample.
    void Start(qint64 total);
    // The total became known or changed; the samples stay.
    void SetTotal(qint64 total);
    // `done` units are finished now. Fewer than before starts the count over (a flasher counts
    // each region from 0): the rate is then measured afresh.
    void Advance(qint64 done);

    qint64 Total() const { return FTotal; }
    qint64 Done() const { return FDone; }
    // 0 to 100; -1 while the total is unknown.
    int Percent() const;
    // Units per second over the last few seconds; 0 while too little has been seen to say.
    double Rate() const;
    // Milliseconds still needed at that rate; -1 while unknown, 0 when done.
    qint64 MsLeft() const;
    // "42%, 1:05 left"; "42%" while the time left is unknown; empty while the percent is.
    QString Text() const;

    // "0:07", "12:34", "1:02:03": whole seconds, rounded up.
    static QString Duration(qint64 ms);

    // The rate is measured over about this much time, and said only after at least the minimum.
    static constexpr qint64 kWindowMs = 5000;
    static constexpr qint64 kMinSpanMs = 1000;

private:
    struct TSample
    {
        qint64 Ms;
        qint64 Done;
    };
    TClock FClock;
    qint64 FTotal = 0;
    qint64 FDone = 0;
    std::deque<TSample> FSamples;
};
