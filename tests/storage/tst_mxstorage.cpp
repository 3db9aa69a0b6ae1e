// TmxStorage, its items and the stored format, against real files in a temporary folder.
#include "mxStorage.h"
#include "mxStoredItemCodec.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <zlib.h>

// Lets TmxCompressionLevel be used as a QTest data column and read back with QFETCH.
Q_DECLARE_METATYPE(TmxCompressionLevel)

namespace {

// The size the data rows call one block. Sizes at it, just over it and several times it are chosen
// around that boundary.
constexpr qint64 MiB = 1048576;

// Bytes that do not compress (a seeded generator, so failures repeat).
QByteArray Noise(qint64 Size, quint32 Seed = 1)
{
    QRandomGenerator Generator(Seed);
    QByteArray Bytes(Size, Qt::Uninitialized);
    for (qint64 I = 0; I < Size; ++I)
        Bytes[I] = char(Generator.generate() & 0xFF);
    return Bytes;
}

// Bytes that compress well but are not one repeated byte.
QByteArray Text(qint64 Size)
{
    QByteArray Bytes;
    Bytes.reserve(Size);
    // Appends numbered lines until Size is reached, then truncate cuts the last line short so the
    // result is exactly Size bytes. Size 0 gives an empty array.
    for (int Line = 0; Bytes.size() < Size; ++Line)
        Bytes += "line " + QByteArray::number(Line) + " of the stored item test\n";
    Bytes.truncate(Size);
    return Bytes;
}

// Builds the four-byte little-endian length word used in the stored format. For example, 1000
// becomes E8 03 00 00 and -1 becomes FF FF FF FF.
QByteArray LittleEndian32(qint32 Value)
{
    QByteArray Word(4, Qt::Uninitialized);
    qToLittleEndian<qint32>(Value, Word.data());
    return Word;
}

// A zlib stream made by zlib itself, independent of the code under test.
QByteArray Zlib(const QByteArray& Content, int Level = Z_DEFAULT_COMPRESSION)
{
    // compressBound gives the largest possible output, so compress2 has room. Length comes back
    // holding the real compressed size, and the array is cut to it.
    uLongf Length = compressBound(uLong(Content.size()));
    QByteArray Out(qsizetype(Length), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef*>(Out.data()), &Length, reinterpret_cast<const Bytef*>(Content.constData()),
              uLong(Content.size()), Level);
    Out.truncate(qsizetype(Length));
    return Out;
}

QByteArray Unzlib(const QByteArray& Data, qint64 ExpectedSize)
{
    // The output buffer is exactly ExpectedSize bytes. Any zlib error, or a decoded length that
    // differs, returns marker text that then fails the caller's comparison.
    uLongf Length = uLongf(ExpectedSize);
    QByteArray Out(qsizetype(ExpectedSize), Qt::Uninitialized);
    const int Code = uncompress(reinterpret_cast<Bytef*>(Out.data()), &Length,
                                reinterpret_cast<const Bytef*>(Data.constData()), uLong(Data.size()));
    if (Code != Z_OK || Length != uLongf(ExpectedSize))
        return QByteArray("<zlib failed>");
    return Out;
}

bool WriteFile(const QString& Path, const QByteArray& Bytes)
{
    QFile File(Path);
    // True only if the file opened and every byte was written.
    return File.open(QIODevice::WriteOnly) && File.write(Bytes) == Bytes.size();
}

QByteArray ReadFile(const QString& Path)
{
    QFile File(Path);
    // A file that cannot be opened reads as "<missing>". This is distinct from an empty file, so
    // the empty-output checks also prove that the file exists.
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray("<missing>");
}

// Decodes the item into an in-memory buffer through SaveToStream and returns exactly what it
// wrote.
QByteArray Extracted(TmxStoredItem& Item)
{
    QBuffer Target;
    Target.open(QIODevice::WriteOnly);
    Item.SaveToStream(&Target);
    return Target.data();
}

// Puts raw stored data into an item as reading it back with its owner would.
void SetStored(TmxStorage& Storage, TmxStoredItem* Item, const QByteArray& Data, TmxCompressionLevel Level,
               qint32 FileSize)
{
    // The loading scope is needed because SetFileSize is ignored outside one (see
    // fileNameAndSizeOnlyWhileLoading). Data is stored as given, with no encoding, so damaged or
    // arbitrary bytes can be planted.
    TmxLoadingScope Loading(Storage);
    Item->SetCompression(Level);
    Item->SetFileSize(FileSize);
    QBuffer Property;
    // Builds the property as ReadStoredItem expects it: a length word counting the bytes that
    // follow, then those bytes.
    Property.setData(LittleEndian32(qint32(Data.size())) + Data);
    Property.open(QIODevice::ReadOnly);
    Item->ReadStoredItem(Property);
}

}

class tst_mxStorage : public QObject
{
    Q_OBJECT

private:
    // Shared by all test functions. Files from one test may still be present in the next, so tests
    // overwrite any name they reuse.
    QTemporaryDir FDir;
    QString Path(const QString& Name) const { return FDir.filePath(Name); }

private slots:
    // Runs after every test function. It restores the C locale, because ratioText and
    // storageTotals change the process-wide default, which would otherwise alter later Ratio
    // texts.
    void cleanup()
    {
        QLocale::setDefault(QLocale::c());
    }

    void storedFormat_data()
    {
        QTest::addColumn<TmxCompressionLevel>("level");
        QTest::addColumn<int>("zlibLevel");
        QTest::addColumn<QByteArray>("header");
        // The zlib level in each row must match the item's level for the byte-identical comparison
        // below. The header bytes are the ones zlib itself writes at that level.
        QTest::newRow("fastest") << TmxCompressionLevel::clFastest << 1 << QByteArray("\x78\x01", 2);
        QTest::newRow("default") << TmxCompressionLevel::clDefault << int(Z_DEFAULT_COMPRESSION) << QByteArray("\x78\x9C", 2);
        QTest::newRow("max") << TmxCompressionLevel::clMax << 9 << QByteArray("\x78\xDA", 2);
    }

    // "StoredItem" bytes: outer length word, zlib stream (header by level) holding the inner
    // length word and the file.
    void storedFormat()
    {
        QFETCH(TmxCompressionLevel, level);
        QFETCH(int, zlibLevel);
        QFETCH(QByteArray, header);
        // Compressible text, so the encoding is real deflate output at each level.
        const QByteArray File = Text(70000);

        TmxStorage Storage;
        TmxStoredItem* Item = Storage.StoredItems().Add();
        Item->SetCompression(level);
        QBuffer Source;
        Source.setData(File);
        Source.open(QIODevice::ReadOnly);
        Item->LoadFromStream(&Source);

        QBuffer Property;
        Property.open(QIODevice::WriteOnly);
        Item->WriteStoredItem(Property);
        const QByteArray Stored = Property.data();
        // The outer word counts the bytes after itself, so it equals the total minus 4.
        QCOMPARE(qFromLittleEndian<qint32>(Stored.constData()), qint32(Stored.size() - 4));
        QCOMPARE(Stored.mid(4, 2), header);
        // Size is the stored item without its outer length word, while FileSize is the original
        // file length.
        QCOMPARE(Item->Size(), qint64(Stored.size() - 4));
        QCOMPARE(Item->FileSize(), qint32(File.size()));

        // The decoded stream must be exactly the file plus its inner length word: 70000 + 4 =
        // 70004 bytes.
        const QByteArray Inner = Unzlib(Stored.mid(4), File.size() + 4);
        QCOMPARE(Inner.left(4), LittleEndian32(qint32(File.size())));
        QVERIFY(Inner.mid(4) == File);
        // Same deflate settings as zlib's own at that level: identical bytes.
        QVERIFY(Stored.mid(4) == Zlib(LittleEndian32(qint32(File.size())) + File, zlibLevel));
    }

    void clNoneHoldsTheFileAsItIs()
    {
        const QByteArray File = Noise(5000);
        TmxStorage Storage;
        TmxStoredItem* Item = Storage.StoredItems().Add();
        Item->SetCompression(TmxCompressionLevel::clNone);
        QBuffer Source;
        Source.setData(File);
        Source.open(QIODevice::ReadOnly);
        Item->LoadFromStream(&Source);
        // With clNone, StoredData is the raw file. Equal stored and file sizes then give the ratio
        // text 100.00%.
        QVERIFY(Item->StoredData() == File);
        QCOMPARE(Item->FileSize(), qint32(File.size()));
        QCOMPARE(Item->Ratio(), QStringLiteral("100.00%"));
    }

    void roundTrip_data()
    {
        QTest::addColumn<TmxCompressionLevel>("level");
        QTest::addColumn<QByteArray>("file");
        const QList<QPair<const char*, TmxCompressionLevel>> Levels = {
            {"none", TmxCompressionLevel::clNone},
            {"fastest", TmxCompressionLevel::clFastest},
            {"default", TmxCompressionLevel::clDefault},
            {"max", TmxCompressionLevel::clMax}};
        // Every level is run over the same sizes: empty, one byte, a 4096-byte run of 0xFF,
        // exactly MiB of noise, and 3 MiB + 17 of noise, each noise row with its own seed.
        for (const auto& [Name, Level] : Levels) {
            QTest::addRow("%s empty", Name) << Level << QByteArray();
            QTest::addRow("%s one byte", Name) << Level << QByteArray("\x00", 1);
            QTest::addRow("%s blank sector", Name) << Level << QByteArray(4096, char(0xFF));
            QTest::addRow("%s exactly one block", Name) << Level << Noise(MiB, 2);
            QTest::addRow("%s noise over three blocks", Name) << Level << Noise(3 * MiB + 17, 3);
        }
        // One compressible row past two blocks, at the default level only.
        QTest::newRow("default text over two blocks") << TmxCompressionLevel::clDefault << Text(2 * MiB + MiB / 2);
    }

    // LoadFromFile then SaveToFile gives the file back exactly, whatever its size and level.
    void roundTrip()
    {
        QFETCH(TmxCompressionLevel, level);
        QFETCH(QByteArray, file);
        QVERIFY(WriteFile(Path("source.bin"), file));

        TmxStorage Storage;
        TmxStoredItem* Item = Storage.StoredItems().Add();
        Item->SetCompression(level);
        Item->LoadFromFile(Path("source.bin"));
        QCOMPARE(Item->FileSize(), qint32(file.size()));
        // FileName keeps only the name part of the loaded path, not its folder.
        QCOMPARE(Item->FileName(), QStringLiteral("source.bin"));

        Item->SaveToFile(Path("out.bin"));
        const QByteArray Out = ReadFile(Path("out.bin"));
        // Comparing sizes first gives a readable failure before the full byte comparison.
        QCOMPARE(Out.size(), file.size());
        QVERIFY(Out == file);
    }

    void saveToStreamWritesAtThePosition()
    {
        TmxStorage Storage;
        TmxStoredItem* Item = Storage.StoredItems().Add();
        QBuffer Source;
        Source.setData(Text(3000));
        Source.open(QIODevice::ReadOnly);
        Item->LoadFromStream(&Source);

        QBuffer Target;
        Target.open(QIODevice::ReadWrite);
        // The target already holds four bytes. SaveToStream must write after them rather than
        // rewind or truncate the device.
        Target.write("HEAD");
        Item->SaveToStream(&Target);
        QVERIFY(Target.data() == "HEAD" + Text(3000));
        Item->SaveToStream(nullptr);  // a missing target does nothing
    }

    // A pipe has no size and cannot be rewound: what it holds is loaded.
    void sequentialSourceIsLoadedWhole()
    {
        QVERIFY(WriteFile(Path("pipe.src"), Noise(MiB + 5, 9)));
        QProcess Pipe;
        // Reading through a cat process makes the source a sequential QProcess. This needs a cat
        // program on the PATH.
        Pipe.start(QStringLiteral("cat"), {Path("pipe.src")});
        // Waiting for the process to finish first leaves all of its output buffered in the process
        // object before loading starts.
        QVERIFY(Pipe.waitForFinished(30000));
        QVERIFY(Pipe.isSequential());
        TmxStorage Storage;
        TmxStoredItem* Item = Storage.StoredItems().Add();
        Item->LoadFromStream(&Pipe);
        QCOMPARE(Item->FileSize(), qint32(MiB + 5));
        // StoredData holds the encoded form at the default level, so it is decoded before
        // comparing.
        QVERIFY(mxStoredItemCodec::DecodeBytes(Item->StoredData()) == Noise(MiB + 5, 9));
    }

    void compressionChange_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("text") << Text(100000);
        QTest::newRow("noise over a block") << Noise(MiB + 100, 4);
        // An empty file checks that a level change on nothing fires the before-save event but no
        // after-load event.
        QTest::newRow("empty") << QByteArray();
    }

    // clDefault -> clNone -> clDefault re-encodes without changing the file, firing the load and
    // save events each time.
    void compressionChange()
    {
        QFETCH(QByteArray, file);
        TmxStorage Storage;
        TmxStoredItem* Item = Storage.StoredItems().Add();
        QBuffer Source;
        Source.setData(file);
        Source.open(QIODevice::ReadOnly);
        Item->LoadFromStream(&Source);
        // Keeps the default-level encoding so the return to clDefault can be checked for identical
        // bytes.
        const QByteArray Encoded = Item->StoredData();

        QSignalSpy BeforeSave(Item, &TmxStoredItem::OnBeforeSave);
        QSignalSpy AfterLoad(Item, &TmxStoredItem::OnAfterLoad);
        Item->SetCompression(TmxCompressionLevel::clNone);
        QCOMPARE(Item->Compression(), TmxCompressionLevel::clNone);
        QVERIFY(Item->StoredData() == file);
        // Each level change fires one before-save. After-load fires only when there is content,
        // matching loadEvents, where an empty source loads without events.
        QCOMPARE(BeforeSave.count(), 1);
        QCOMPARE(AfterLoad.count(), file.isEmpty() ? 0 : 1);

        Item->SetCompression(TmxCompressionLevel::clDefault);
        QCOMPARE(BeforeSave.count(), 2);
        Item->SetCompression(TmxCompressionLevel::clDefault);  // same level: nothing happens
        QCOMPARE(BeforeSave.count(), 2);
        // Encoding again at the same level reproduces the first encoding byte for byte.
        QVERIFY(Item->StoredData() == Encoded);
        QVERIFY(Extracted(*Item) == file);
        QCOMPARE(Item->FileSize(), qint32(file.size()));
    }

    void asStreamGivesTheDecodedFile()
    {
        TmxStorage Storage;
        TmxStoredItem* Item = Storage.StoredItems().Add();
        QBuffer Source;
        Source.setData(Text(20000));
        Source.open(QIODevice::ReadOnly);
        Item->LoadFromStream(&Source);

        // Asking for a stream leaves the item at clNone, so the stream yields the decoded file
        // from position 0.
        QIODevice* Stream = Item->AsStream();
        QCOMPARE(Item->Compression(), TmxCompressionLevel::clNone);
        QCOMPARE(Stream->pos(), qint64(0));
        QVERIFY(Stream->readAll() == Text(20000));
        // Asking again rewinds it.
        QVERIFY(Item->AsStream()->read(4) == "line");
    }

    void loadEvents()
    {
        TmxStorage Storage;
        TmxStoredItem* Item = Storage.StoredItems().Add();
        QStringList Order;
        QIODevice* SeenStream = nullptr;
        // Records the source position at the moment of the before-load event. A value of 0 proves
        // the rewind from position 7 happens before the event fires.
        connect(Item, &TmxStoredItem::OnBeforeLoad, this, [&](TmxStoredItem* Sender, QIODevice* Stream) {
            QCOMPARE(Sender, Item);
            SeenStream = Stream;
            Order << QStringLiteral("before@%1").arg(Stream->pos());
        });
        connect(Item, &TmxStoredItem::OnAfterLoad, this, [&] { Order << QStringLiteral("after"); });

        QBuffer Source;
        Source.setData("0123456789");
        Source.open(QIODevice::ReadOnly);
        Source.seek(7);  // loading rewinds
        Item->LoadFromStream(&Source);
        QCOMPARE(Order, QStringList({"before@0", "after"}));
        QCOMPARE(SeenStream, &Source);
        QCOMPARE(mxStoredItemCodec::DecodeBytes(Item->StoredData()), QByteArray("0123456789"));

        // An empty or missing source empties the item without events.
        QBuffer Empty;
        Empty.open(QIODevice::ReadOnly);
        Item->LoadFromStream(&Empty);
        Item->LoadFromStream(nullptr);
        QCOMPARE(Order.size(), 2);
        // Size and FileSize both return to 0, and saving the empty item writes an empty file
        // instead of raising.
        QCOMPARE(Item->Size(), qint64(0));
        QCOMPARE(Item->FileSize(), 0);
        Item->SaveToFile(Path("empty.out"));
        QCOMPARE(ReadFile(Path("empty.out")), QByteArray());

        // Deleting through the collection emits OnDestroy exactly once and removes the item.
        QSignalSpy Destroyed(Item, &TmxStoredItem::OnDestroy);
        Storage.StoredItems().Delete(0);
        QCOMPARE(Destroyed.count(), 1);
        QCOMPARE(Storage.StoredItems().Count(), 0);
    }

    void damagedData_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<qint32>("fileSize");
        QTest::addColumn<QString>("message");

        // A valid encoding of 200000 bytes of text. Several rows below damage or cut it.
        const QByteArray Good = mxStoredItemCodec::EncodeBytes(Text(200000), Z_DEFAULT_COMPRESSION);
        QByteArray Scrambled = Good;
        // Flips bits in bytes 100 to 139, inside the deflate data after the header.
        for (qsizetype I = 100; I < 140; ++I)
            Scrambled[I] = char(Scrambled[I] ^ 0x5A);
        QTest::newRow("scrambled deflate data") << Scrambled << qint32(200000) << "damaged";

        // Incompressible data travels in stored blocks: only the checksum tells the damage.
        QByteArray Flipped = mxStoredItemCodec::EncodeBytes(Noise(50000), Z_DEFAULT_COMPRESSION);
        // Flips the lowest bit of one byte in the middle of the stream.
        Flipped[Flipped.size() / 2] = char(Flipped[Flipped.size() / 2] ^ 0x01);
        QTest::newRow("flipped bit in a stored block") << Flipped << qint32(50000) << "damaged";

        QTest::newRow("not zlib at all") << QByteArray("this is not a zlib stream at all") << qint32(10) << "damaged";
        // Losing half the stream, or only its last two bytes, is reported as "cut short", not as
        // "damaged".
        QTest::newRow("cut in half") << Good.left(Good.size() / 2) << qint32(200000) << "cut short";
        QTest::newRow("trailer missing") << Good.left(Good.size() - 2) << qint32(200000) << "cut short";
        // The inner word announces 1000 bytes but only 10 follow. The message gives both counts.
        QTest::newRow("announces more than it holds")
            << Zlib(LittleEndian32(1000) + QByteArray(10, 'x')) << qint32(1000) << "ends after 10 of the 1000 bytes";
        // The decoded content is two bytes, too short to hold the four-byte length word.
        QTest::newRow("no length word") << Zlib(QByteArray("ab")) << qint32(2) << "no file length";
        // A negative inner length counts as damage even though the zlib stream itself is valid.
        QTest::newRow("negative length") << Zlib(LittleEndian32(-5) + "abc") << qint32(3) << "damaged";
    }

    // Damaged or short stored data raises to the caller with a clear message, and no partial
    // file replaces the target.
    void damagedData()
    {
        QFETCH(QByteArray, stored);
        QFETCH(qint32, fileSize);
        QFETCH(QString, message);

        TmxStorage Storage;
        TmxStoredItem* Item = Storage.StoredItems().Add();
        Item->SetName(QStringLiteral("broken.bin"));
        SetStored(Storage, Item, stored, TmxCompressionLevel::clDefault, fileSize);

        const QString Target = Path("broken.out");
        // Seeds the target with earlier content, so the test can prove that a failed save leaves
        // it in place.
        QVERIFY(WriteFile(Target, "previous copy"));
        try {
            Item->SaveToFile(Target);
            QFAIL("SaveToFile did not raise");
        } catch (const TmxStorageError& Error) {
            QVERIFY2(Error.Message().contains(message), qPrintable(Error.Message()));
            QVERIFY2(Error.Message().contains(QLatin1String("broken.bin")), qPrintable(Error.Message()));
        }
        QCOMPARE(ReadFile(Target), QByteArray("previous copy"));

        QBuffer Stream;
        Stream.open(QIODevice::WriteOnly);
        // The stream path and AsStream raise the same error type for the same data.
        QVERIFY_THROWS_EXCEPTION(TmxStorageError, Item->SaveToStream(&Stream));
        QVERIFY_THROWS_EXCEPTION(TmxStorageError, Item->AsStream());
    }

    void shortStoredItemProperty_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::newRow("nothing") << QByteArray();
        // Two bytes, half of the four-byte length word.
        QTest::newRow("half a length word") << QByteArray("\x10\x00", 2);
        // The length word announces 100 bytes, but only 50 follow.
        QTest::newRow("fewer bytes than announced") << LittleEndian32(100) + QByteArray(50, 'x');
        QTest::newRow("negative length") << LittleEndian32(-1) + QByteArray(8, 'x');
    }

    // Reading the "StoredItem" property from a short stream raises.
    void shortStoredItemProperty()
    {
        QFETCH(QByteArray, property);
        TmxStorage Storage;
        TmxStoredItem* Item = Storage.StoredItems().Add();
        QBuffer Stream;
        Stream.setData(property);
        Stream.open(QIODevice::ReadOnly);
        QVERIFY_THROWS_EXCEPTION(TmxStorageError, Item->ReadStoredItem(Stream));
        // Attaching the same bytes from memory must fail just as reading them from a stream does.
        QVERIFY_THROWS_EXCEPTION(TmxStorageError, Item->AttachStoredItem(property.constData(), property.size()));
    }

    void unwritableTarget_data()
    {
        QTest::addColumn<QString>("target");
        // SaveToFile does not create missing parent folders, so this path raises.
        QTest::newRow("missing folder") << QStringLiteral("no/such/folder/file.bin");
        QTest::newRow("a folder") << QStringLiteral("afolder");
        // A path whose parent is a plain file, which is created in the test body.
        QTest::newRow("below a file") << QStringLiteral("plainfile/file.bin");
    }

    void unwritableTarget()
    {
        QFETCH(QString, target);
        // mkpath also succeeds when the folder already exists, so repeating it for each row is
        // harmless.
        QVERIFY(QDir(FDir.path()).mkpath(QStringLiteral("afolder")));
        QVERIFY(WriteFile(Path("plainfile"), "x"));
        TmxStorage Storage;
        TmxStoredItem* Item = Storage.StoredItems().Add();
        QBuffer Source;
        Source.setData("content");
        Source.open(QIODevice::ReadOnly);
        Item->LoadFromStream(&Source);
        try {
            Item->SaveToFile(Path(target));
            QFAIL("SaveToFile did not raise");
        } catch (const TmxStorageError& Error) {
            // The error message carries the full target path.
            QVERIFY2(Error.Message().contains(Path(target)), qPrintable(Error.Message()));
        }
    }

    void unreadableSource()
    {
        TmxStorage Storage;
        TmxStoredItem* Item = Storage.StoredItems().Add();
        try {
            Item->LoadFromFile(Path("does-not-exist.bin"));
            QFAIL("LoadFromFile did not raise");
        } catch (const TmxStorageError& Error) {
            QVERIFY2(Error.Message().contains(Path("does-not-exist.bin")), qPrintable(Error.Message()));
        }
    }

    // Several files into one storage with LoadFromFile, back out with ExtractTo into a folder
    // that does not exist yet.
    void severalItemsThroughFiles()
    {
        // The set includes a name with a space, an empty file, and 1500000 bytes of text that span
        // more than one block.
        const QList<QPair<QString, QByteArray>> Files = {
            {"boot.bin", Noise(4080, 5)},
            {"blank.bin", QByteArray(4096, char(0xFF))},
            {"help file.chm", Text(1500000)},
            {"empty.txt", QByteArray()}};
        QVERIFY(QDir(FDir.path()).mkpath(QStringLiteral("in")));
        TmxStorage Storage;
        qint64 Original = 0;
        for (const auto& [Name, Bytes] : Files) {
            QVERIFY(WriteFile(Path("in/" + Name), Bytes));
            Storage.StoredItems().Add()->LoadFromFile(Path("in/" + Name));
            Original += Bytes.size();
        }
        // OriginalSize sums the file sizes. Size and TotalSize both equal the sum of the items'
        // stored sizes here.
        QCOMPARE(Storage.OriginalSize(), Original);
        qint64 Stored = 0;
        for (int I = 0; I < Storage.StoredItems().Count(); ++I)
            Stored += Storage.ItemByIndex(I)->Size();
        QCOMPARE(Storage.Size(), Stored);
        QCOMPARE(Storage.TotalSize(), Stored);

        QStringList After;
        connect(&Storage, &TmxStorage::OnAfterExtract, this,
                [&](TmxStorage*, const QString& Folder, const QString& FileName) { After << Folder + FileName; });
        const QString Out = Path("out/deeper");
        // Neither out nor out/deeper exists yet; ExtractTo creates both levels.
        QVERIFY(Storage.ExtractTo(Out));
        QCOMPARE(After.size(), Files.size());
        for (const auto& [Name, Bytes] : Files) {
            QVERIFY(After.contains(Out + "/" + Name));
            QVERIFY2(ReadFile(Out + "/" + Name) == Bytes, qPrintable(Name));
        }
    }

    // The before-extract handler renames, redirects and skips; a failing item is reported and
    // the rest still go out.
    void extractToEventsAndErrors()
    {
        TmxStorage Storage;
        auto AddItem = [&](const QString& Name, const QByteArray& Bytes) {
            QVERIFY(WriteFile(Path(Name), Bytes));
            Storage.StoredItems().Add()->LoadFromFile(Path(Name));
        };
        AddItem("rename.me", "first");
        AddItem("skip.me", "second");
        AddItem("broken.bin", "third");
        AddItem("redirect.me", "fourth");
        // Replaces broken.bin's data with seven bytes that are not a zlib stream, while FileSize
        // says 5.
        SetStored(Storage, Storage.ItemByFileName("broken.bin"), "garbage", TmxCompressionLevel::clDefault, 5);
        QVERIFY(QDir(FDir.path()).mkpath(QStringLiteral("elsewhere")));

        // Folder and FileName are references, so changing them affects only the current item.
        // Clearing CanExtract skips the item without an error.
        connect(&Storage, &TmxStorage::OnBeforeExtract, this,
                [&](TmxStorage*, QString& Folder, QString& FileName, bool& CanExtract) {
                    if (FileName == QLatin1String("rename.me"))
                        FileName = QStringLiteral("renamed.txt");
                    else if (FileName == QLatin1String("skip.me"))
                        CanExtract = false;
                    else if (FileName == QLatin1String("redirect.me"))
                        Folder = Path("elsewhere/");
                });
        QStringList Errors;
        connect(&Storage, &TmxStorage::OnExtractError, this,
                [&](TmxStorage*, const QString& ErrorPath, const QString& FileName, const QString& Message) {
                    Errors << ErrorPath + "|" + FileName;
                    QVERIFY2(Message.contains(QLatin1String("damaged")), qPrintable(Message));
                });

        const QString Out = Path("extract");
        // Returns false because one item failed, yet every other item is still handled.
        QVERIFY(!Storage.ExtractTo(Out));
        // Only the broken item is reported, with the extraction folder as its path. The skipped
        // item counts as no error.
        QCOMPARE(Errors, QStringList({Out + "|broken.bin"}));
        QCOMPARE(ReadFile(Out + "/renamed.txt"), QByteArray("first"));
        QVERIFY(!QFile::exists(Out + "/skip.me"));
        QVERIFY(!QFile::exists(Out + "/broken.bin"));
        QCOMPARE(ReadFile(Path("elsewhere/redirect.me")), QByteArray("fourth"));
    }

    void extractToAnUncreatableFolder()
    {
        QVERIFY(WriteFile(Path("blocker"), "a file where a folder should be"));
        TmxStorage Storage;
        // With no items, ExtractTo reports success even though this folder cannot be made.
        QVERIFY(Storage.ExtractTo(Path("blocker/sub")));  // nothing to write: true

        QVERIFY(WriteFile(Path("one.bin"), "1"));
        Storage.StoredItems().Add()->LoadFromFile(Path("one.bin"));
        QSignalSpy Errors(&Storage, &TmxStorage::OnExtractError);
        QVERIFY(!Storage.ExtractTo(Path("blocker/sub")));
        QCOMPARE(Errors.count(), 1);
        // The fourth signal argument, the message, names the folder that could not be created.
        QVERIFY(Errors.at(0).at(3).toString().contains(Path("blocker/sub")));
    }

    void lookup()
    {
        TmxStorage Storage;
        TmxStoredItems& Items = Storage.StoredItems();
        TmxStoredItem* Blank = Items.Add();
        Blank->SetName(QStringLiteral("blank.bin"));
        TmxStoredItem* Help = Items.Add();
        Help->SetName(QStringLiteral("VELMO WIFI ESP-FW.chm"));
        QVERIFY(WriteFile(Path("Manual Copy.PDF"), "pdf"));
        // LoadFromFile sets FileName, but the name given just before stays.
        Help->LoadFromFile(Path("Manual Copy.PDF"));

        // ItemByName matches whole names regardless of letter case. A prefix such as "blank" does
        // not match.
        QCOMPARE(Storage.ItemByName(QStringLiteral("BLANK.BIN")), Blank);
        QCOMPARE(Storage.ItemByName(QStringLiteral("velmo wifi esp-fw.CHM")), Help);
        QCOMPARE(Storage.ItemByName(QStringLiteral("blank")), nullptr);
        QCOMPARE(Storage.ItemByFileName(QStringLiteral("manual copy.pdf")), Help);
        // ItemByFileName looks only at FileName, and Blank has never loaded a file.
        QCOMPARE(Storage.ItemByFileName(QStringLiteral("blank.bin")), nullptr);
        QCOMPARE(Storage.ItemByIndex(1), Help);
        QCOMPARE(Storage.GetItem(0), Blank);
        // An index past the end, or a negative one, gives nullptr rather than raising.
        QCOMPARE(Storage.ItemByIndex(Items.Count()), nullptr);
        QCOMPARE(Storage.ItemByIndex(-1), nullptr);
        QCOMPARE(Help->Index(), 1);
    }

    void automaticNames()
    {
        TmxStorage Storage;
        TmxStoredItems& Items = Storage.StoredItems();
        for (int I = 0; I < 3; ++I)
            Items.Add();
        // Automatic names take the lowest free number, starting at 1.
        QCOMPARE(Items.GetStoredItem(0)->Name(), QStringLiteral("mxStoredItem1"));
        QCOMPARE(Items.GetStoredItem(1)->Name(), QStringLiteral("mxStoredItem2"));
        QCOMPARE(Items.GetStoredItem(2)->Name(), QStringLiteral("mxStoredItem3"));

        Items.Delete(0);
        // Items were mxStoredItem2 and mxStoredItem3 after the delete, so 1 is the lowest free
        // number.
        QCOMPARE(Items.Add()->Name(), QStringLiteral("mxStoredItem1"));

        // Taken numbers are compared without letter case.
        Items.GetStoredItem(0)->SetName(QStringLiteral("MXSTOREDITEM4"));
        // Taken numbers are now 3, 1 and 4 (from MXSTOREDITEM4), so the next is 2; after that 1 to
        // 4 are all taken, giving 5.
        QCOMPARE(Items.Add()->Name(), QStringLiteral("mxStoredItem2"));
        QCOMPARE(Items.Add()->Name(), QStringLiteral("mxStoredItem5"));
    }

    void renaming()
    {
        TmxStorage Storage;
        TmxStoredItem* First = Storage.StoredItems().Add();
        TmxStoredItem* Second = Storage.StoredItems().Add();
        First->SetName(QStringLiteral("blank.bin"));

        try {
            Second->SetName(QStringLiteral("Blank.BIN"));
            QFAIL("a duplicated name was accepted");
        } catch (const TmxStorageError& Error) {
            // A name equal to another item's, ignoring letter case, raises with exactly this
            // message, and the old name is kept.
            QCOMPARE(Error.Message(), QStringLiteral("Duplicated stored item name"));
        }
        QCOMPARE(Second->Name(), QStringLiteral("mxStoredItem2"));

        First->SetName(QStringLiteral("BLANK.BIN"));  // letter case alone is not applied
        QCOMPARE(First->Name(), QStringLiteral("blank.bin"));
        First->SetName(QStringLiteral("sector.bin"));
        QCOMPARE(First->Name(), QStringLiteral("sector.bin"));
        Second->SetName(QStringLiteral("blank.bin"));  // free again
        QCOMPARE(Second->Name(), QStringLiteral("blank.bin"));
    }

    void ratioText_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<qint32>("fileSize");
        QTest::addColumn<int>("storedSize");
        QTest::addColumn<QString>("expected");
        const QLocale Polish(QLocale::Polish, QLocale::Poland);
        const QLocale English(QLocale::English, QLocale::UnitedStates);
        const QLocale German(QLocale::German, QLocale::Germany);
        // 30 / 4096 × 100 = 0.732…%, written with two decimals and the Polish comma as 0,73%.
        QTest::newRow("blank sector, pl") << Polish << 4096 << 30 << "0,73%";
        QTest::newRow("blank sector, en") << English << 4096 << 30 << "0.73%";
        // 2 / 3 × 100 = 66.666…% rounds up to 66,67%.
        QTest::newRow("rounds, de") << German << 3 << 2 << "66,67%";
        // 13 / 1 × 100 = 1300%. It must appear as 1300,00% with no grouping separator.
        QTest::newRow("no thousands separator, pl") << Polish << 1 << 13 << "1300,00%";
        QTest::newRow("no thousands separator, en") << English << 1 << 13 << "1300.00%";
        // A file size of 0 gives the plain "100%" with no decimals instead of a division.
        QTest::newRow("no file size") << Polish << 0 << 8 << "100%";
    }

    // Ratio: two decimals with the user's decimal separator, then "%".
    void ratioText()
    {
        QFETCH(QLocale, locale);
        QFETCH(qint32, fileSize);
        QFETCH(int, storedSize);
        QFETCH(QString, expected);
        // Changes the process-wide default locale; cleanup sets it back to C after the test.
        QLocale::setDefault(locale);

        TmxStorage Storage;
        TmxStoredItem* Item = Storage.StoredItems().Add();
        SetStored(Storage, Item, QByteArray(storedSize, 'x'), TmxCompressionLevel::clDefault, fileSize);
        QCOMPARE(Item->Ratio(), expected);
        QCOMPARE(Storage.Ratio(), expected);  // a store of one item has the item's ratio
    }

    void storageTotals()
    {
        QLocale::setDefault(QLocale(QLocale::Polish, QLocale::Poland));
        TmxStorage Storage;
        QCOMPARE(Storage.Version(), QStringLiteral("1.21"));
        // An empty storage reports "100%" and size 0, the same form as an item with no file size.
        QCOMPARE(Storage.Ratio(), QStringLiteral("100%"));
        QCOMPARE(Storage.Size(), qint64(0));

        SetStored(Storage, Storage.StoredItems().Add(), QByteArray(30, 'x'), TmxCompressionLevel::clDefault, 4096);
        SetStored(Storage, Storage.StoredItems().Add(), QByteArray(79, 'x'), TmxCompressionLevel::clDefault, 128);
        QCOMPARE(Storage.Size(), qint64(109));
        QCOMPARE(Storage.OriginalSize(), qint64(4224));
        // 109 / 4224 × 100 = 2.580…%, giving 2,58%. The total ratio comes from the summed sizes,
        // not from averaging the item ratios (0,73% and 61,72%).
        QCOMPARE(Storage.Ratio(), QStringLiteral("2,58%"));
    }

    void fileNameAndSizeOnlyWhileLoading()
    {
        TmxStorage Storage;
        TmxStoredItem* Item = Storage.StoredItems().Add();
        Item->SetFileName(QStringLiteral("ignored.bin"));
        Item->SetFileSize(77);
        // Outside a loading scope, both setters above were ignored.
        QCOMPARE(Item->FileName(), QString());
        QCOMPARE(Item->FileSize(), 0);
        {
            // The scope enables the setters until it is destroyed at the closing brace.
            TmxLoadingScope Loading(Storage);
            Item->SetFileName(QStringLiteral("taken.bin"));
            Item->SetFileSize(77);
        }
        QCOMPARE(Item->FileName(), QStringLiteral("taken.bin"));
        QCOMPARE(Item->FileSize(), 77);
    }

    // Assign copies Tag and the stored data with its encoding; the name stays.
    void assign()
    {
        TmxStorage Storage;
        TmxStoredItem* Source = Storage.StoredItems().Add();
        Source->SetTag(7);
        Source->SetCompression(TmxCompressionLevel::clMax);
        QVERIFY(WriteFile(Path("assign.src"), Text(9000)));
        Source->LoadFromFile(Path("assign.src"));

        TmxStoredItem* Target = Storage.StoredItems().Add();
        Target->SetName(QStringLiteral("target"));
        Target->SetCompression(TmxCompressionLevel::clNone);
        // Copies Source into the existing item 1 instead of replacing it, so the Target pointer
        // stays valid.
        Storage.StoredItems().SetStoredItem(1, Source);
        QCOMPARE(Target->Tag(), 7);
        QCOMPARE(Target->Name(), QStringLiteral("target"));
        QCOMPARE(Target->FileName(), QString());
        // Target takes the clMax encoded data despite its own clNone setting, and the save below
        // still yields the original text.
        QVERIFY(Target->StoredData() == Source->StoredData());
        Target->SaveToFile(Path("assign.out"));
        QVERIFY(ReadFile(Path("assign.out")) == Text(9000));

        QObject Stranger;
        // Assigning from an object that is not a stored item raises.
        QVERIFY_THROWS_EXCEPTION(TmxStorageError, Target->Assign(&Stranger));
        // An index past the end raises.
        QVERIFY_THROWS_EXCEPTION(TmxStorageError, Storage.StoredItems().SetStoredItem(5, Source));
    }

    // Assigning a collection makes an independent copy of every item.
    void assignCollection()
    {
        TmxStorage From;
        for (const char* Name : {"a.bin", "b.bin"}) {
            QVERIFY(WriteFile(Path(QLatin1String(Name)), Text(300) + Name));
            From.StoredItems().Add()->LoadFromFile(Path(QLatin1String(Name)));
            // Each item is renamed to its file's name after loading, so the copies can be checked
            // by name.
            From.ItemByIndex(From.StoredItems().Count() - 1)->SetName(QLatin1String(Name));
        }
        TmxStorage To;
        To.StoredItems().Add()->SetName(QStringLiteral("old"));
        // The copy replaces the target's items entirely, so "old" is gone.
        To.SetStoredItems(From.StoredItems());
        QCOMPARE(To.StoredItems().Count(), 2);
        QCOMPARE(To.ItemByName(QStringLiteral("old")), nullptr);
        QVERIFY(To.ExtractTo(Path("copy")));
        QVERIFY(ReadFile(Path("copy/b.bin")) == Text(300) + "b.bin");
        // Renaming a copy leaves the source's item unchanged, proving the items are separate
        // objects.
        To.ItemByIndex(0)->SetName(QStringLiteral("renamed"));
        QCOMPARE(From.ItemByIndex(0)->Name(), QStringLiteral("a.bin"));
    }
};

QTEST_GUILESS_MAIN(tst_mxStorage)
#include "tst_mxstorage.moc"
