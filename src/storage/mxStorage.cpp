/*
 * Keeps files as encoded byte blocks. Load paths encode through mxStoredItemCodec and save paths
 * decode through it. Each item puts itself into its collection's list when it is built and takes
 * itself out when it is destroyed, and the collection deletes its items through that. The
 * storage's loading counter decides whether items accept a file name and file size, and whether a
 * compression change re-encodes the data or only records the level. Extraction walks the items and
 * writes each one with SaveToFile, reporting failures by signal.
 */
#include "mxStorage.h"
#include "mxStoredItemCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <zlib.h>

// Any level not matched by a case, clNone included, reaches the final return and gives 0.
int mxZlibLevel(TmxCompressionLevel Level)
{
    switch (Level) {
    case TmxCompressionLevel::clFastest:
        return Z_BEST_SPEED;
    case TmxCompressionLevel::clDefault:
        return Z_DEFAULT_COMPRESSION;
    case TmxCompressionLevel::clMax:
        return Z_BEST_COMPRESSION;
    case TmxCompressionLevel::clNone:
        break;
    }
    return Z_NO_COMPRESSION;
}

QString mxRatioText(qint64 Part, qint64 Whole)
{
    // Guards the division; for example, an item whose file size is still 0 reads "100%".
    if (Whole == 0)
        return QStringLiteral("100%");
    // Two decimals with the user's decimal separator, never grouped ("1300,00%", not "1 300,00%").
    QLocale Locale;
    Locale.setNumberOptions(Locale.numberOptions() | QLocale::OmitGroupSeparator);
    // Part 250 and Whole 1000 give 25.0, shown as "25.00%" with a point separator.
    return Locale.toString(100.0 * double(Part) / double(Whole), 'f', 2) + QLatin1Char('%');
}

// ---------------------------------------------------------------------------------------------
// TmxStoredItem

TmxStoredItem::TmxStoredItem(TmxStoredItems* Collection)
    : FCollection(Collection)
{
    // The item is appended before it is named, but its name is still empty then, so it cannot take
    // a candidate from itself. An item without a collection keeps an empty name.
    if (FCollection) {
        FCollection->FItems.append(this);
        FName = FCollection->UniqueName();
    }
    emit OnCreate(this);
}

TmxStoredItem::~TmxStoredItem()
{
    // The buffer reads FData in place, so it is closed before the bytes go.
    FDataStream.close();
    FData.clear();
    if (FCollection) {
        // Detach removes the item from the list, which is what lets TmxStoredItems::Clear finish.
        FCollection->Detach(this);
        FCollection = nullptr;
    }
    emit OnDestroy(this);
}

int TmxStoredItem::Index() const
{
    return FCollection ? FCollection->IndexOf(this) : -1;
}

bool TmxStoredItem::IsLoading() const
{
    return FCollection && FCollection->Storage() && FCollection->Storage()->IsLoading();
}

QString TmxStoredItem::Described(const QString& Message) const
{
    return QStringLiteral("Stored item \"%1\": %2").arg(FName, Message);
}

void TmxStoredItem::SetData(QByteArray Data)
{
    FDataStream.close();
    FData = std::move(Data);
}

void TmxStoredItem::SetName(const QString& Value)
{
    // Names are unique without regard to case; this item is passed as Except, so it never clashes
    // with itself.
    if (QString::compare(Value, FName, Qt::CaseInsensitive) == 0)
        return;
    if (FCollection && FCollection->FindByName(Value, this))
        throw TmxStorageError(QStringLiteral("Duplicated stored item name"));
    FName = Value;
}

void TmxStoredItem::SetFileName(const QString& Value)
{
    // Outside the loading state the value is dropped without an error.
    if (IsLoading())
        FFileName = Value;
}

void TmxStoredItem::SetFileSize(qint32 Value)
{
    if (IsLoading())
        FFileSize = Value;
}

void TmxStoredItem::SetCompression(TmxCompressionLevel Value)
{
    if (Value == FCompression)
        return;
    if (IsLoading()) {
        // The stored data already comes in the new encoding.
        FCompression = Value;
        return;
    }
    // Decodes with the old level into a scratch buffer, then loads that buffer back, which encodes
    // with the new level and resets the file size to the decoded length. LoadFromStream rewinds
    // the buffer itself.
    QBuffer Decoded;
    Decoded.open(QIODevice::ReadWrite);
    SaveToStream(&Decoded);
    FCompression = Value;
    LoadFromStream(&Decoded);
}

QString TmxStoredItem::Ratio() const
{
    // Stored size over file size: 400 stored bytes of a 1000-byte file give "40.00%".
    return mxRatioText(Size(), FFileSize);
}

void TmxStoredItem::SaveToStream(QIODevice* Stream)
{
    if (!Stream)
        return;
    emit OnBeforeSave(this, Stream);
    try {
        // Empty data goes through WriteBlocks whatever the level, as there is nothing to decode.
        if (FCompression != TmxCompressionLevel::clNone && !FData.isEmpty())
            mxStoredItemCodec::Decode(FData, *Stream);
        else
            mxStoredItemCodec::WriteBlocks(FData, *Stream);
    } catch (const TmxStorageError& Error) {
        // Codec errors are raised again with the item's name in front.
        throw TmxStorageError(Described(Error.Message()));
    }
    emit OnAfterSave(this);
}

void TmxStoredItem::SaveToFile(const QString& FileName)
{
    if (FileName.isEmpty() || QFileInfo(FileName).isDir())
        throw TmxStorageError(Described(QStringLiteral("cannot create file \"%1\": it names a folder, not a file")
                                            .arg(FileName)));
    // Written beside the target and renamed over it at the end, so a failure never leaves a
    // partial file where a good one is expected.
    QSaveFile File(FileName);
    // With the fallback on, a target whose folder allows no temporary file is written in place
    // instead.
    File.setDirectWriteFallback(true);
    if (!File.open(QIODevice::WriteOnly))
        throw TmxStorageError(Described(QStringLiteral("cannot create file \"%1\": %2")
                                            .arg(FileName, File.errorString())));
    try {
        SaveToStream(&File);
    } catch (const TmxStorageError& Error) {
        // Cancelling means the later commit never happens and the target stays as it was.
        File.cancelWriting();
        throw TmxStorageError(QStringLiteral("%1 (file \"%2\" was not written)").arg(Error.Message(), FileName));
    }
    // commit is what puts the written file in place; a failure there raises as well.
    if (!File.commit())
        throw TmxStorageError(Described(QStringLiteral("cannot write file \"%1\": %2")
                                            .arg(FileName, File.errorString())));
}

void TmxStoredItem::LoadFromStream(QIODevice* Stream)
{
    // The old data is dropped first, so after any failure below the item holds no data. A null
    // stream leaves the item empty with file size 0.
    SetData({});
    if (!Stream) {
        FFileSize = 0;
        return;
    }
    // A device that is not readable raises here, and the item is left empty.
    if (!Stream->isReadable())
        throw TmxStorageError(Described(QStringLiteral("%1 is not open for reading")
                                            .arg(mxStoredItemCodec::DeviceName(*Stream))));

    // A sequential source cannot be rewound or measured: take what it has.
    QBuffer Whole;
    QIODevice* Source = Stream;
    if (Stream->isSequential()) {
        Whole.setData(Stream->readAll());
        Whole.open(QIODevice::ReadOnly);
        Source = &Whole;
    }
    // An empty source leaves the item empty and fires no load events.
    if (Source->size() == 0) {
        FFileSize = 0;
        return;
    }

    // Positions the source at its start for the OnBeforeLoad handler.
    Source->seek(0);
    emit OnBeforeLoad(this, Stream);
    // The handler may have read or extended the source; the whole of it is loaded.
    const qint64 Length = Source->size();
    if (!Source->seek(0))
        throw TmxStorageError(Described(QStringLiteral("cannot rewind %1").arg(mxStoredItemCodec::DeviceName(*Source))));
    try {
        if (FCompression != TmxCompressionLevel::clNone) {
            // Encode gets the zlib level that matches the item's compression setting.
            SetData(mxStoredItemCodec::Encode(*Source, Length, mxZlibLevel(FCompression)));
        } else {
            // Only the clNone path checks the codec's size limit here.
            if (Length > mxStoredItemCodec::MaxFileSize)
                throw TmxStorageError(QStringLiteral("A file of %1 bytes cannot be stored").arg(Length));
            QBuffer Raw;
            Raw.open(QIODevice::WriteOnly);
            mxStoredItemCodec::CopyBlocks(*Source, Raw, Length);
            SetData(Raw.data());
        }
    } catch (const TmxStorageError& Error) {
        // The item is left empty with file size 0 before the error goes up.
        SetData({});
        FFileSize = 0;
        throw TmxStorageError(Described(Error.Message()));
    }
    // The file size follows the loaded file in every encoding, so Ratio and OriginalSize stay true.
    FFileSize = static_cast<qint32>(Length);
    emit OnAfterLoad(this);
}

void TmxStoredItem::LoadFromFile(const QString& FileName)
{
    QFile File(FileName);
    if (!File.open(QIODevice::ReadOnly))
        throw TmxStorageError(Described(QStringLiteral("cannot open file \"%1\": %2")
                                            .arg(FileName, File.errorString())));
    LoadFromStream(&File);
    // Set directly rather than through SetFileName, so it works outside the loading state. It
    // keeps only the base name and is set only after a successful load.
    FFileName = QFileInfo(FileName).fileName();
}

QIODevice* TmxStoredItem::AsStream()
{
    // Switching to clNone decodes the data in place, so the buffer gives the file's own bytes. Any
    // later SetData closes this device.
    SetCompression(TmxCompressionLevel::clNone);
    FDataStream.close();
    FDataStream.setBuffer(&FData);
    FDataStream.open(QIODevice::ReadOnly);
    return &FDataStream;
}

void TmxStoredItem::Assign(const QObject* Source)
{
    // Both a null source and a source of another class fail the cast; a null source is named "nil"
    // in the message.
    const auto* Item = qobject_cast<const TmxStoredItem*>(Source);
    if (!Item)
        throw TmxStorageError(QStringLiteral("Cannot assign a %1 to a TmxStoredItem")
                                  .arg(QLatin1String(Source ? Source->metaObject()->className() : "nil")));
    if (Item == this)
        return;
    // Name and FileName are not copied, so the collection's name rule is not touched.
    FTag = Item->FTag;
    // The bytes mean nothing without their encoding and decoded length, so those come along.
    FCompression = Item->FCompression;
    FFileSize = Item->FFileSize;
    SetData(Item->FData);
}

void TmxStoredItem::WriteStoredItem(QIODevice& Stream) const
{
    mxStoredItemCodec::WriteStoredItem(FData, Stream);
}

void TmxStoredItem::ReadStoredItem(QIODevice& Stream)
{
    SetData(mxStoredItemCodec::ReadStoredItem(Stream));
}

void TmxStoredItem::AttachStoredItem(const char* Bytes, qint64 Size)
{
    SetData(mxStoredItemCodec::StoredItemFromStatic(Bytes, Size));
}

// ---------------------------------------------------------------------------------------------
// TmxStoredItems

TmxStoredItems::TmxStoredItems(TmxStorage* Storage)
    : FStorage(Storage)
{
}

TmxStoredItems::~TmxStoredItems()
{
    Clear();
}

TmxStoredItem* TmxStoredItems::Add()
{
    return new TmxStoredItem(this);
}

TmxStoredItem* TmxStoredItems::GetStoredItem(int Index) const
{
    if (Index < 0 || Index >= FItems.size())
        return nullptr;
    return FItems.at(Index);
}

void TmxStoredItems::SetStoredItem(int Index, const TmxStoredItem* Value)
{
    TmxStoredItem* Item = GetStoredItem(Index);
    if (!Item)
        throw TmxStorageError(QStringLiteral("Stored item index %1 is out of range (%2 items)").arg(Index).arg(Count()));
    Item->Assign(Value);
}

void TmxStoredItems::Delete(int Index)
{
    // An index out of range gives null, and deleting null does nothing.
    delete GetStoredItem(Index);
}

void TmxStoredItems::Clear()
{
    // Each delete shrinks FItems through the item's destructor, and only that ends the loop.
    while (!FItems.isEmpty())
        delete FItems.last();
}

void TmxStoredItems::Assign(const TmxStoredItems& Source)
{
    if (&Source == this)
        return;
    Clear();
    for (const TmxStoredItem* From : Source.FItems) {
        TmxStoredItem* Item = Add();
        Item->FName = From->FName;  // unique in the source, so unique here
        // Written directly because SetFileName works only in the loading state; Assign then copies
        // the tag, data, level and file size.
        Item->FFileName = From->FFileName;
        Item->Assign(From);
    }
}

TmxStoredItem* TmxStoredItems::FindByName(const QString& Name, const TmxStoredItem* Except) const
{
    for (TmxStoredItem* Item : FItems)
        if (Item != Except && QString::compare(Item->FName, Name, Qt::CaseInsensitive) == 0)
            return Item;
    return nullptr;
}

TmxStoredItem* TmxStoredItems::FindByFileName(const QString& FileName) const
{
    for (TmxStoredItem* Item : FItems)
        if (QString::compare(Item->FFileName, FileName, Qt::CaseInsensitive) == 0)
            return Item;
    return nullptr;
}

QString TmxStoredItems::UniqueName() const
{
    // Takes the first free number, checked without regard to case: with mxStoredItem1 and
    // mxStoredItem3 present, it returns mxStoredItem2.
    for (int Number = 1;; ++Number) {
        const QString Candidate = QStringLiteral("mxStoredItem%1").arg(Number);
        if (!FindByName(Candidate))
            return Candidate;
    }
}

// ---------------------------------------------------------------------------------------------
// TmxStorage

TmxStorage::TmxStorage(QObject* Parent)
    : QObject(Parent), FStoredItems(new TmxStoredItems(this))
{
}

TmxStorage::~TmxStorage()
{
    // The collection has no QObject parent, so it is deleted here, and Clear then deletes every
    // item.
    delete FStoredItems;
}

QString TmxStorage::Version() const
{
    // The high byte is the major part and the low byte the minor part: 277 is 0x115, which gives 1
    // and 0x15 = 21, shown as "1.21".
    return QString::asprintf("%d.%d", (FVersion >> 8) & 0xFF, FVersion & 0xFF);
}

qint64 TmxStorage::Size() const
{
    qint64 Sum = 0;
    // An empty storage sums to 0, so its Ratio reads "100%".
    for (int I = 0; I < FStoredItems->Count(); ++I)
        Sum += FStoredItems->GetStoredItem(I)->Size();
    return Sum;
}

qint64 TmxStorage::OriginalSize() const
{
    qint64 Sum = 0;
    for (int I = 0; I < FStoredItems->Count(); ++I)
        Sum += FStoredItems->GetStoredItem(I)->FileSize();
    return Sum;
}

QString TmxStorage::Ratio() const
{
    return mxRatioText(Size(), OriginalSize());
}

TmxStoredItem* TmxStorage::ItemByName(const QString& Name) const
{
    return FStoredItems->FindByName(Name);
}

TmxStoredItem* TmxStorage::ItemByFileName(const QString& FileName) const
{
    return FStoredItems->FindByFileName(FileName);
}

TmxStoredItem* TmxStorage::ItemByIndex(int Index) const
{
    return FStoredItems->GetStoredItem(Index);
}

bool TmxStorage::ExtractTo(const QString& Path)
{
    bool Result = true;
    for (int I = 0; I < FStoredItems->Count(); ++I) {
        TmxStoredItem* Item = FStoredItems->GetStoredItem(I);
        QString Folder = Path;
        // Only the folder given to the handler gets the trailing slash; Path itself is created
        // below.
        if (!Folder.endsWith(QLatin1Char('/')))
            Folder += QLatin1Char('/');
        QString FileName = Item->FileName();
        bool CanExtract = true;
        // The handler may rewrite Folder and FileName or clear CanExtract, which starts out true
        // for each item.
        emit OnBeforeExtract(this, Folder, FileName, CanExtract);
        if (!CanExtract)
            continue;
        // A folder that cannot be made is a failure of this item, not a silent skip.
        if (Path.isEmpty() || !QDir().mkpath(Path)) {
            Result = false;
            emit OnExtractError(this, Path, Item->FileName(),
                                Item->Described(QStringLiteral("cannot create folder \"%1\"").arg(Path)));
            continue;
        }
        try {
            // The write uses the folder and file name as the handler left them.
            Item->SaveToFile(Folder + FileName);
        } catch (const TmxStorageError& Error) {
            Result = false;
            // The error is reported and the loop goes on, so one bad item does not stop the
            // others.
            emit OnExtractError(this, Path, Item->FileName(), Error.Message());
            continue;
        }
        emit OnAfterExtract(this, Folder, FileName);
    }
    // The result is true when no item failed, including for an empty storage or one whose items
    // were all cancelled.
    return Result;
}
