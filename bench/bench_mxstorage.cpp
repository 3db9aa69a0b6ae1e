// Extraction and loading of a 4 MB stored item (the size of the largest items the program carries).
#include "mxStorage.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

constexpr int FourMB = 4 * 1024 * 1024;

// Half noise, half text: roughly the mix of a PDF with compressed pictures.
QByteArray SampleFile()
{
    QByteArray Bytes(FourMB, Qt::Uninitialized);
    QRandomGenerator Generator(7);
    for (int I = 0; I < FourMB / 2; ++I)
        Bytes[I] = char(Generator.generate() & 0xFF);
    for (int I = FourMB / 2; I < FourMB; ++I)
        Bytes[I] = "stored item benchmark text "[I % 27];
    return Bytes;
}

void LoadItem(TmxStoredItem& Item, const QByteArray& File)
{
    QBuffer Source;
    Source.setData(File);
    Source.open(QIODevice::ReadOnly);
    Item.LoadFromStream(&Source);
}

void BM_ExtractToFile(benchmark::State& State)
{
    TmxStorage Storage;
    TmxStoredItem* Item = Storage.StoredItems().Add();
    Item->SetCompression(static_cast<TmxCompressionLevel>(State.range(0)));
    LoadItem(*Item, SampleFile());
    QTemporaryDir Dir;
    const QString Target = Dir.filePath(QStringLiteral("item.bin"));
    for (auto _ : State)
        Item->SaveToFile(Target);
    State.SetBytesProcessed(State.iterations() * FourMB);
}
BENCHMARK(BM_ExtractToFile)
    ->Arg(int(TmxCompressionLevel::clNone))
    ->Arg(int(TmxCompressionLevel::clDefault))
    ->Unit(benchmark::kMillisecond);

void BM_ExtractToMemory(benchmark::State& State)
{
    TmxStorage Storage;
    TmxStoredItem* Item = Storage.StoredItems().Add();
    LoadItem(*Item, SampleFile());
    for (auto _ : State) {
        QBuffer Target;
        Target.open(QIODevice::WriteOnly);
        Item->SaveToStream(&Target);
        benchmark::DoNotOptimize(Target.data().size());
    }
    State.SetBytesProcessed(State.iterations() * FourMB);
}
BENCHMARK(BM_ExtractToMemory)->Unit(benchmark::kMillisecond);

void BM_LoadDefaultLevel(benchmark::State& State)
{
    const QByteArray File = SampleFile();
    TmxStorage Storage;
    TmxStoredItem* Item = Storage.StoredItems().Add();
    for (auto _ : State)
        LoadItem(*Item, File);
    State.SetBytesProcessed(State.iterations() * FourMB);
}
BENCHMARK(BM_LoadDefaultLevel)->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
