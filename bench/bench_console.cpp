// Cost of appending coloured lines to the log console, at the start and once it holds many lines.
// The cost per line must not grow with the console's length. The second case hands the console
// one line per pass of the event loop, as lines from a module or a worker come: the window may
// paint between any two of them, so it shows what repainting costs per line.
#include "LogConsole.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <functional>

namespace {
const QRgb kColours[] = {0x00FFFF, 0x00FF00, 0xC0C0C0, 0x808080, 0xFF8080, 0xFFFF00};

void appendLines(TLogConsole& console, int count, int start)
{
    for (int i = 0; i < count; ++i) {
        const int n = start + i;
        console.DisplayColoredText(QStringLiteral("Writing at 0x%1... (%2 %) ").arg(n * 1024, 8, 16, QLatin1Char('0')).arg(n % 100),
                                   kColours[n % 6], false);
        console.DisplayColoredText(QStringLiteral("line %1").arg(n), kColours[(n + 1) % 6], true);
    }
}

// Appends 10 000 lines to a console that already holds range(0) lines.
void BM_ConsoleAppend10k(benchmark::State& state)
{
    const int prefill = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        TLogConsole console;
        console.resize(600, 300);
        console.show();
        appendLines(console, prefill, 0);
        QCoreApplication::processEvents();
        state.ResumeTiming();
        appendLines(console, 10000, prefill);
        QCoreApplication::processEvents();
    }
    state.counters["us_per_line"] = benchmark::Counter(
        double(state.iterations()) * 10000, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ConsoleAppend10k)->Arg(0)->Arg(190000)->Iterations(2)->Unit(benchmark::kMillisecond);

// 2 000 lines to a shown console, each written from its own timer event.
void BM_ConsoleOneLinePerEvent(benchmark::State& state)
{
    constexpr int kLines = 2000;
    for (auto _ : state) {
        state.PauseTiming();
        TLogConsole console;
        console.resize(600, 300);
        console.show();
        QCoreApplication::processEvents();
        QEventLoop loop;
        int n = 0;
        std::function<void()> next = [&] {
            console.DisplayColoredText(QStringLiteral("line %1").arg(n), kColours[n % 6], true);
            console.ScrollToEnd();
            if (++n == kLines)
                loop.quit();
            else
                QTimer::singleShot(0, &console, next);
        };
        state.ResumeTiming();
        QTimer::singleShot(0, &console, next);
        loop.exec();
    }
    state.counters["us_per_line"] = benchmark::Counter(
        double(state.iterations()) * kLines, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ConsoleOneLinePerEvent)->Iterations(3)->Unit(benchmark::kMillisecond);
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
