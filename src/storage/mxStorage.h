#pragma once
#include "mxStorageError.h"

#include <QBuffer>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class QIODevice;
class TmxStorage;
class TmxStoredItems;

// How an item keeps its file. clNone holds the bytes as they are (not zlib level 0);
// the others are zlib levels 1, the zlib default (6) and 9.
enum class TmxCompressionLevel { clNone, clFastest, clDefault, clMax };

// zlib's level for a compression level (clNone has none and gives 0).
int mxZlibLevel(TmxCompressionLevel Level);
// Part / Whole × 100 with two decimals in the user's locale, then "%"; "100%" when Whole is 0.
QString mxRatioText(qint64 Part, qint64 Whole);

// One file carried by a TmxStorage. It keeps the file in its stored encoding (see
// mxStoredItemCodec.h) and decodes it again on every extraction; nothing is cached.
// Failures raise TmxStorageError.
class TmxStoredItem : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int Tag READ Tag WRITE SetTag)
    Q_PROPERTY(QString Name READ Name WRITE SetName)
    Q_PROPERTY(QString FileName READ FileName WRITE SetFileName)
    Q_PROPERTY(qint32 FileSize READ FileSize WRITE SetFileSize)
    Q_PROPERTY(qint64 Size READ Size)
    Q_PROPERTY(QString Ratio READ Ratio)

public:
    // Items normally come from TmxStoredItems::Add(); an item without a collection has no
    // name rules and is never in the loading state.
    explicit TmxStoredItem(TmxStoredItems* Collection = nullptr);
    ~TmxStoredItem() override;

    TmxStoredItems* Collection() const { return FCollection; }
    int Index() const;

    int Tag() const { return FTag; }
    void SetTag(int Value) { FTag = Value; }

    const QString& Name() const { return FName; }
    // A name that differs only in letter case from the current one is ignored; one that
    // another item of the collection has raises "Duplicated stored item name".
    void SetName(const QString& Value);

    const QString& FileName() const { return FFileName; }
    qint32 FileSize() const { return FFileSize; }
    // Take effect only while the owning storage is loading (TmxStorage::BeginLoading);
    // otherwise LoadFromFile and LoadFromStream keep them.
    void SetFileName(const QString& Value);
    void SetFileSize(qint32 Value);

    TmxCompressionLevel Compression() const { return FCompression; }
    // Re-encodes the data when the level changes (firing the load and save events);
    // while the storage is loading only the level is recorded.
    void SetCompression(TmxCompressionLevel Value);

    // Length of the stored (encoded) data.
    qint64 Size() const { return FData.size(); }
    QString Ratio() const;

    // Writes the file: SaveToFile replaces FileName only when the whole file was written.
    void SaveToFile(const QString& FileName);
    void SaveToStream(QIODevice* Stream);
    // Replaces the item's data with the whole content of the file or stream.
    void LoadFromFile(const QString& FileName);
    void LoadFromStream(QIODevice* Stream);

    // The decoded file, readable from position 0. The item switches to clNone to keep it
    // decoded; the device belongs to the item (don't delete it).
    QIODevice* AsStream();

    // Copies Tag and the stored data, with the compression level and file size that describe
    // that data; Name and FileName stay. Any other kind of source raises.
    void Assign(const QObject* Source);

    // The "StoredItem" property: the stored data with its length word in front.
    const QByteArray& StoredData() const { return FData; }
    void WriteStoredItem(QIODevice& Stream) const;
    // Takes the stored data as it is, in the item's current encoding (no decoding).
    void ReadStoredItem(QIODevice& Stream);
    // The same over bytes that live as long as the program (linked-in data): no copy is made.
    void AttachStoredItem(const char* Bytes, qint64 Size);

signals:
    void OnCreate(TmxStoredItem* Sender);
    void OnDestroy(TmxStoredItem* Sender);
    void OnBeforeLoad(TmxStoredItem* Sender, QIODevice* Stream);
    void OnAfterLoad(TmxStoredItem* Sender);
    void OnBeforeSave(TmxStoredItem* Sender, QIODevice* Stream);
    void OnAfterSave(TmxStoredItem* Sender);

private:
    friend class TmxStoredItems;
    friend class TmxStorage;
    bool IsLoading() const;
    void SetData(QByteArray Data);
    QString Described(const QString& Message) const;

    TmxStoredItems* FCollection = nullptr;
    int FTag = 0;
    QString FName;
    QString FFileName;
    qint32 FFileSize = 0;
    QByteArray FData;
    TmxCompressionLevel FCompression = TmxCompressionLevel::clDefault;
    QBuffer FDataStream;
};

// The items of one storage, in order. Owns them.
class TmxStoredItems : public QObject
{
    Q_OBJECT

public:
    explicit TmxStoredItems(TmxStorage* Storage = nullptr);
    ~TmxStoredItems() override;

    TmxStorage* Storage() const { return FStorage; }
    int Count() const { return int(FItems.size()); }

    // A new item at the end, named "mxStoredItem" + the smallest free number.
    TmxStoredItem* Add();
    // The item at Index, or none when Index is outside the collection.
    TmxStoredItem* GetStoredItem(int Index) const;
    // Copies Value onto the item at Index (see TmxStoredItem::Assign).
    void SetStoredItem(int Index, const TmxStoredItem* Value);
    int IndexOf(const TmxStoredItem* Item) const { return int(FItems.indexOf(Item)); }
    void Delete(int Index);
    void Clear();

    // Makes this collection a copy of Source: the same items with all their properties and data.
    void Assign(const TmxStoredItems& Source);

    // Case-insensitive searches; none when nothing matches.
    TmxStoredItem* FindByName(const QString& Name, const TmxStoredItem* Except = nullptr) const;
    TmxStoredItem* FindByFileName(const QString& FileName) const;

private:
    friend class TmxStoredItem;
    QString UniqueName() const;
    void Detach(TmxStoredItem* Item) { FItems.removeOne(Item); }

    TmxStorage* FStorage = nullptr;
    QList<TmxStoredItem*> FItems;
};

// Files carried inside the program, each one a TmxStoredItem written out on request.
// Runs on the GUI thread only: an item has a single read position, so two extractions of
// one item must not overlap.
class TmxStorage : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Version READ Version CONSTANT)
    Q_PROPERTY(qint64 Size READ Size)
    Q_PROPERTY(qint64 OriginalSize READ OriginalSize)
    Q_PROPERTY(QString Ratio READ Ratio)

public:
    explicit TmxStorage(QObject* Parent = nullptr);
    ~TmxStorage() override;

    TmxStoredItems& StoredItems() { return *FStoredItems; }
    const TmxStoredItems& StoredItems() const { return *FStoredItems; }
    void SetStoredItems(const TmxStoredItems& Value) { FStoredItems->Assign(Value); }

    // "1.21"
    QString Version() const;
    // Sum of the stored sizes of all items (also TotalSize) and of their file sizes.
    qint64 Size() const;
    qint64 TotalSize() const { return Size(); }
    qint64 OriginalSize() const;
    QString Ratio() const;

    TmxStoredItem* ItemByName(const QString& Name) const;
    TmxStoredItem* ItemByFileName(const QString& FileName) const;
    TmxStoredItem* ItemByIndex(int Index) const;
    TmxStoredItem* GetItem(int Index) const { return ItemByIndex(Index); }

    // Writes every item to Path + its FileName, creating Path with its parents. Never raises:
    // a failed item is reported by OnExtractError and makes the result false.
    bool ExtractTo(const QString& Path);

    // The loading state, in which items accept their FileName, FileSize and stored data as they
    // come (as when the storage is read back with its owner). Calls nest.
    void BeginLoading() { ++FLoading; }
    void EndLoading() { if (FLoading > 0) --FLoading; }
    bool IsLoading() const { return FLoading > 0; }

signals:
    // Handlers may change the folder (ending with "/"), the file name, and cancel the item.
    // Connect directly (same thread): the arguments are written back.
    void OnBeforeExtract(TmxStorage* Sender, QString& Path, QString& FileName, bool& CanExtract);
    void OnAfterExtract(TmxStorage* Sender, const QString& Path, const QString& FileName);
    void OnExtractError(TmxStorage* Sender, const QString& Path, const QString& FileName,
                        const QString& Message);

private:
    static constexpr int FVersion = 277;
    TmxStoredItems* FStoredItems;
    int FLoading = 0;
};

// Keeps a storage in the loading state for a scope.
class TmxLoadingScope
{
public:
    explicit TmxLoadingScope(TmxStorage& Storage) : FStorage(Storage) { FStorage.BeginLoading(); }
    ~TmxLoadingScope() { FStorage.EndLoading(); }
    TmxLoadingScope(const TmxLoadingScope&) = delete;
    TmxLoadingScope& operator=(const TmxLoadingScope&) = delete;

private:
    TmxStorage& FStorage;
};
