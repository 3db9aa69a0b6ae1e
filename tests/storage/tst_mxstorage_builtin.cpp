// The items the build links into the program (LoadBuiltInItems). The same test runs against
// the program's own library and against libraries packed from synthetic vendor folders:
// VENDOR_DIR names the folder the library was packed from ("" when none was given), SDK_DIR the
// carried SDK files that fill in for the boot loader and init data a vendor folder lacks.
#include "TestFiles.h"
#include "mxBuiltInItems.h"
#include "mxStorage.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

const QString VendorDir = QStringLiteral(VENDOR_DIR);
const QString SdkDir = QStringLiteral(SDK_DIR);
const QString StoredDir = QStringLiteral(STORED_DIR);

QByteArray ReadFile(const QString& Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

bool VendorHas(const QString& Name)
{
    return !VendorDir.isEmpty() && QFile::exists(VendorDir + "/" + Name);
}

bool FromSdk(const QString& Name)
{
    return Name == QLatin1String(BuiltInItem::BootLoader) || Name == QLatin1String(BuiltInItem::InitData);
}

// The file an item was packed from: the vendor folder's, else the SDK's for its two files;
// empty when the build has none.
QString SourceOf(const QString& Name)
{
    if (VendorHas(Name))
        return VendorDir + "/" + Name;
    if (FromSdk(Name) && QFile::exists(SdkDir + "/" + Name))
        return SdkDir + "/" + Name;
    return QString();
}

}

class tst_mxStorageBuiltIn : public QObject
{
    Q_OBJECT

private:
    TmxStorage FStorage;
    QTemporaryDir FDir;

    QByteArray Extract(const char* Name)
    {
        TmxStoredItem* Item = FStorage.ItemByName(QString::fromUtf8(Name));
        if (!Item)
            return QByteArray("<no item>");
        const QString Target = FDir.filePath(QString::fromUtf8(Name));
        Item->SaveToFile(Target);
        return ReadFile(Target);
    }

private slots:
    void initTestCase()
    {
        LoadBuiltInItems(FStorage);
    }

    // The store holds the items of the list in its order, leaving out outside files it lacks.
    void itemsAndOrder()
    {
        QStringList Expected;
        for (const char* Name : {BuiltInItem::BootLoader, BuiltInItem::InitData, BuiltInItem::BlankSector,
                                 BuiltInItem::FirmwareImage, BuiltInItem::HelpFile, BuiltInItem::Manual}) {
            const QString Item = QString::fromUtf8(Name);
            const bool Outside = FromSdk(Item) || Item == QLatin1String(BuiltInItem::FirmwareImage);
            if (!Outside || !SourceOf(Item).isEmpty())
                Expected << Item;
        }
        QStringList Actual;
        for (int I = 0; I < FStorage.StoredItems().Count(); ++I) {
            const TmxStoredItem* Item = FStorage.ItemByIndex(I);
            Actual << Item->Name();
            QCOMPARE(Item->FileName(), Item->Name());
            QCOMPARE(Item->Compression(), TmxCompressionLevel::clDefault);
        }
        QCOMPARE(Actual, Expected);
    }

    // Loading keeps the stored bytes as they are: a length word of its own is not part of the
    // data, the zlib header is there, and nothing has been decoded.
    void keptAsStored()
    {
        for (int I = 0; I < FStorage.StoredItems().Count(); ++I) {
            const TmxStoredItem* Item = FStorage.ItemByIndex(I);
            QVERIFY2(Item->StoredData().startsWith(QByteArray("\x78\x9C", 2)), qPrintable(Item->Name()));
        }
        const TmxStoredItem* Blank = FStorage.ItemByName(QString::fromUtf8(BuiltInItem::BlankSector));
        QVERIFY(Blank);
        QCOMPARE(Blank->FileSize(), 4096);
        QVERIFY(Blank->Size() < 100);

        QBuffer Property;
        Property.open(QIODevice::WriteOnly);
        Blank->WriteStoredItem(Property);
        QCOMPARE(qFromLittleEndian<qint32>(Property.data().constData()), qint32(Blank->Size()));
    }

    void blankSector()
    {
        QCOMPARE(Extract(BuiltInItem::BlankSector), QByteArray(4096, char(0xFF)));
    }

    // The manual in both forms is the build's own rendering, byte for byte.
    void manual()
    {
        const QByteArray Pdf = Extract(BuiltInItem::Manual);
        QVERIFY(Pdf.startsWith("%PDF"));
        QCOMPARE(Pdf.size(), qsizetype(FStorage.ItemByName(QString::fromUtf8(BuiltInItem::Manual))->FileSize()));
        QVERIFY(Pdf == ReadFile(StoredDir + "/manual.pdf"));

        const QByteArray Chm = Extract(BuiltInItem::HelpFile);
        QVERIFY(Chm.startsWith("ITSF"));
        QCOMPARE(Chm.size(), qsizetype(FStorage.ItemByName(QString::fromUtf8(BuiltInItem::HelpFile))->FileSize()));
        QVERIFY(Chm == ReadFile(StoredDir + "/manual.chm"));
    }

    void vendorItems_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("boot loader") << QString::fromUtf8(BuiltInItem::BootLoader);
        QTest::newRow("init data") << QString::fromUtf8(BuiltInItem::InitData);
        QTest::newRow("firmware image") << QString::fromUtf8(BuiltInItem::FirmwareImage);
    }

    // Present exactly when the vendor folder (or, for the boot loader and init data, the carried
    // SDK) had the file, and then equal to it.
    void vendorItems()
    {
        QFETCH(QString, name);
        TmxStoredItem* Item = FStorage.ItemByName(name);
        const QString Source = SourceOf(name);
        if (Source.isEmpty()) {
            QCOMPARE(Item, nullptr);
            return;
        }
        QVERIFY(Item);
        const QByteArray Original = ReadFile(Source);
        QVERIFY(!Original.isEmpty());
        QCOMPARE(Item->FileSize(), qint32(Original.size()));
        Item->SaveToFile(FDir.filePath(name));
        QVERIFY(ReadFile(FDir.filePath(name)) == Original);
    }

    // The boot loader and RF init data are carried whatever vendor folder the build was given;
    // where no vendor file replaces them they are the SDK's own, byte for byte as its SOURCE.md
    // lists them.
    void sdkItemsAsListed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("boot loader") << QString::fromUtf8(BuiltInItem::BootLoader);
        QTest::newRow("init data") << QString::fromUtf8(BuiltInItem::InitData);
    }
    void sdkItemsAsListed()
    {
        QFETCH(QString, name);
        TmxStoredItem* Item = FStorage.ItemByName(name);
        QVERIFY2(Item, qPrintable(name));
        if (VendorHas(name))
            QSKIP("the vendor folder replaces this file");
        const QMap<QString, QByteArray> Listed = TestFiles::sha256FromSourceList(SdkDir + "/SOURCE.md");
        QVERIFY2(Listed.contains(name), qPrintable(SdkDir + "/SOURCE.md"));
        Item->SaveToFile(FDir.filePath(name));
        QCOMPARE(TestFiles::sha256Hex(ReadFile(FDir.filePath(name))), Listed.value(name));
        QVERIFY(QFile::exists(SdkDir + "/License"));
    }

    void extractEverything()
    {
        const QString Out = FDir.filePath(QStringLiteral("all"));
        QVERIFY(FStorage.ExtractTo(Out));
        for (int I = 0; I < FStorage.StoredItems().Count(); ++I) {
            const TmxStoredItem* Item = FStorage.ItemByIndex(I);
            QCOMPARE(QFileInfo(Out + "/" + Item->FileName()).size(), qint64(Item->FileSize()));
        }
    }

    // Loading the same set twice into one store clashes on the names.
    void secondLoadClashes()
    {
        TmxStorage Storage;
        LoadBuiltInItems(Storage);
        const int Count = Storage.StoredItems().Count();
        try {
            LoadBuiltInItems(Storage);
            QFAIL("loading twice did not raise");
        } catch (const TmxStorageError& Error) {
            QVERIFY2(Error.Message().contains(QLatin1String("Duplicated stored item name")), qPrintable(Error.Message()));
        }
        QCOMPARE(Storage.StoredItems().Count(), Count);
        QVERIFY(!Storage.IsLoading());
    }
};

QTEST_GUILESS_MAIN(tst_mxStorageBuiltIn)
#include "tst_mxstorage_builtin.moc"
