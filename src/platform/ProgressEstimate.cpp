/*
 * Tracks progress toward a total and estimates the time left from the rate over a sliding window
 * of time-stamped samples. Start resets the samples with one at zero, Advance appends one per
 * call, and Percent, Rate, MsLeft and Text all read from them. The clock can be passed in; without
 * one, an elapsed timer started at construction is used.
 */
#include "ProgressEstimate.h"

#include <QElapsedTimer>
#include <cmath>
#include <memory>

namespace {

// Beyond this a time left says nothing useful (a stalled transfer's crawl).
constexpr qint64 kLongestMs = 100LL * 3600 * 1000;

}

TProgressEstimate::TProgressEstimate(TClock clock)
    : FClock(std::move(clock))
{
    if (!FClock) {
        // The shared_ptr keeps the timer alive in every copy of the std::function that captures
        // it.
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        FClock = [timer] { return timer->elapsed(); };
    }
}

void TProgressEstimate::Start(qint64 total)
{
    FTotal = total;
    FDone = 0;
    FSamples.clear();
    // The starting sample at 0 lets the first Advance already form a span.
    FSamples.push_back({FClock(), 0});
}

void TProgressEstimate::SetTotal(qint64 total)
{
    FTotal = total;
}

void TProgressEstimate::Advance(qint64 done)
{
    const qint64 now = FClock();
    // When progress goes backwards, the old samples are dropped so no rate is measured across the
    // restart.
    if (done < FDone)
        FSamples.clear();
    FDone = done;
    // A clock that went back (it should not) is taken as standing still.
    if (!FSamples.empty() && now < FSamples.back().Ms)
        FSamples.push_back({FSamples.back().Ms, done});
    else
        FSamples.push_back({now, done});
    // Keep the newest sample that is at least the window old, so the span covers the window.
    while (FSamples.size() > 2 && FSamples[1].Ms <= FSamples.back().Ms - kWindowMs)
        FSamples.pop_front();
}

int TProgressEstimate::Percent() const
{
    if (FTotal <= 0)
        return -1;
    // Done is clamped into 0..total, and integer division rounds down, so 999 of 1000 gives 99.
    const qint64 done = qBound<qint64>(0, FDone, FTotal);
    return int(done * 100 / FTotal);
}

double TProgressEstimate::Rate() const
{
    if (FSamples.size() < 2)
        return 0;
    const TSample& first = FSamples.front();
    const TSample& last = FSamples.back();
    const qint64 span = last.Ms - first.Ms;
    // The rate is 0 when the window spans less than kMinSpanMs or shows no forward progress.
    if (span < kMinSpanMs || last.Done <= first.Done)
        return 0;
    return double(last.Done - first.Done) * 1000.0 / double(span);
}

qint64 TProgressEstimate::MsLeft() const
{
    if (FTotal <= 0)
        return -1;
    if (FDone >= FTotal)
        return 0;
    const double rate = Rate();
    if (rate <= 0)
        return -1;
    // For example, 600 units left at 200 per second gives 3000 ms. Anything above 100 hours is
    // reported as unknown (-1).
    const double ms = std::ceil(double(FTotal - FDone) * 1000.0 / rate);
    return ms > double(kLongestMs) ? -1 : qint64(ms);
}

QString TProgressEstimate::Text() const
{
    const int percent = Percent();
    if (percent < 0)
        return {};
    const QString done = QStringLiteral("%1%").arg(percent);
    const qint64 left = MsLeft();
    // At 100%, or with no usable rate, only the percentage is shown.
    if (left < 0 || percent == 100)
        return done;
    return QStringLiteral("%1, %2 left").arg(done, Duration(left));
}

QString TProgressEstimate::Duration(qint64 ms)
{
    // Rounds up to whole seconds, so 1001 ms becomes 2 s, shown as "0:02".
    const qint64 seconds = ms <= 0 ? 0 : (ms + 999) / 1000;
    const qint64 h = seconds / 3600;
    const qint64 m = seconds / 60 % 60;
    const qint64 s = seconds % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}
