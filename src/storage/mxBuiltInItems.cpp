/*
 * Fills a storage from a linked-in table of packed items. The storage is held in the loading
 * state, so each item takes its file name, file size and compression level as given and attaches
 * its stored bytes without re-encoding them.
 */
#include "mxBuiltInItems.h"
#include "mxStorage.h"

void mxLoadPackedItems(TmxStorage& Storage, const TmxPackedItem* Items, int Count)
{
    TmxLoadingScope Loading(Storage);
    for (int I = 0; I < Count; ++I) {
        const TmxPackedItem& Packed = Items[I];
        // The level is checked before Add, so a bad entry adds nothing to the collection.
        if (Packed.Compression < int(TmxCompressionLevel::clNone) || Packed.Compression > int(TmxCompressionLevel::clMax))
            throw TmxStorageError(QStringLiteral("Stored item \"%1\": unknown compression level %2")
                                      .arg(QString::fromUtf8(Packed.Name))
                                      .arg(Packed.Compression));
        TmxStoredItem* Item = Storage.StoredItems().Add();
        try {
            Item->SetName(QString::fromUtf8(Packed.Name));
            Item->SetCompression(static_cast<TmxCompressionLevel>(Packed.Compression));
            Item->SetFileName(QString::fromUtf8(Packed.FileName));
            Item->SetFileSize(Packed.FileSize);
            Item->AttachStoredItem(Packed.StoredItem, Packed.StoredItemSize);
        } catch (const TmxStorageError& Error) {
            // Deleting the item detaches it from the collection, so a failed entry leaves no
            // half-set item behind; the entries added before it stay.
            delete Item;
            throw TmxStorageError(QStringLiteral("Stored item \"%1\": %2")
                                      .arg(QString::fromUtf8(Packed.Name), Error.Message()));
        }
    }
}
