#pragma once
// TZipThread: packs every file of a folder tree whose name matches a wildcard into a new zip
// archive (deflate) beside the GUI thread. The archive is written under a temporary name and
// replaces the target only when complete.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <functional>

struct TZipResult {
    QStringList Added;   // entry names, in the order added
    QStringList Skipped; // one text per file left out (a second file of the same entry name)
    QString Error;       // empty when the archive was written
};
Q_DECLARE_METATYPE(TZipResult)

class TZipThread : public QThread
{
    Q_OBJECT
public:
    TZipThread(const QString& SourceFolder, const QString& TargetZipFile, const QString& Wildcard, bool RelativePath,
               QObject* parent = nullptr);

    // The work itself, on the calling thread (run() calls it).
    static TZipResult Pack(const QString& sourceFolder, const QString& targetZipFile, const QString& wildcard,
                           bool relativePath, const std::function<void(int current, int total)>& progress = {});

signals:
    void UpdateProgress(int CurrentFile, int TotalFiles);
    void Completed(const TZipResult& result);

protected:
    void run() override;

private:
    QString FSourceFolder;
    QString FTargetZipFile;
    QString FWildcard;
    bool FRelativePath;
};

// Bare file names as entry names (RelativePath false); otherwise as StartUnzipThread.
void StartZipThread(const QString& SourceFolder, const QString& TargetZipFile, const QString& Wildcard, QObject* context,
                    std::function<void(int current, int total)> progress,
                    std::function<void(const TZipResult&)> onComplete);
