#pragma once
// TUnzipThread: unpacks every entry of a zip archive into a folder beside the GUI thread, and
// hands its progress and its end back there.
//
// An archive is untrusted. An entry whose name would land outside the target folder (absolute,
// "..", a backslash path) and a link entry are refused, reported and skipped; the rest is
// unpacked. An entry is written under a temporary name and appears under its own only when it
// was read whole with the size and checksum its header gives, so a truncated or corrupt archive,
// a size that lies, or an entry above the size limit (a zip bomb) stops the work without leaving
// a half-written file. Entries unpacked before that stay. A file packed with run bits keeps them.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <functional>

struct TUnzipLimits {
    qint64 MaxEntryBytes = qint64(512) << 20;  // one entry, unpacked
    qint64 MaxTotalBytes = qint64(2048) << 20; // the whole archive, unpacked
};

struct TUnzipResult {
    int Entries = 0;      // entries in the archive (0 when it could not be opened)
    QStringList Written;  // entry names unpacked, folders included
    QStringList Refused;  // one text per refused entry
    QString Error;        // why the work stopped; empty when every entry was handled
};
Q_DECLARE_METATYPE(TUnzipResult)

// The box text shown after a failed unpack's completion.
QString UnzipErrorMessage(const QString& error);
// Empty when the entry name is a safe relative path, else why it is refused.
QString UnsafeEntryReason(const QString& name);

class TUnzipThread : public QThread
{
    Q_OBJECT
public:
    TUnzipThread(const QString& ZipFile, const QString& TargetFolder, const TUnzipLimits& limits = {},
                 QObject* parent = nullptr);

    // The work itself, on the calling thread (run() calls it); progress goes to UpdateProgress.
    static TUnzipResult Unpack(const QString& zipFile, const QString& targetFolder, const TUnzipLimits& limits,
                               const std::function<void(int current, int total)>& progress = {});

signals:
    // CurrentFile of TotalFiles done (0 of N at the start, then after each entry).
    void UpdateProgress(int CurrentFile, int TotalFiles);
    void Completed(const TUnzipResult& result);

protected:
    void run() override;

private:
    QString FZipFile;
    QString FTargetFolder;
    TUnzipLimits FLimits;
};

// Creates a TUnzipThread that frees itself, connects progress and onComplete (both run on
// context's thread, in order; nothing runs once context is gone) and starts it. Returns at once.
void StartUnzipThread(const QString& ZipFile, const QString& TargetFolder, QObject* context,
                      std::function<void(int current, int total)> progress,
                      std::function<void(const TUnzipResult&)> onComplete, const TUnzipLimits& limits = {});
