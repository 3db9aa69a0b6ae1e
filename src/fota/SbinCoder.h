#pragma once
// The ".sbin" firmware files: the plain image put through a chained XOR without a key
// (s[0] = p[0], s[i] = p[i] ^ s[i-1]), exactly as long as the image; the version marker
// "#VFVER!" inside a plain image; and the file names that carry a version.
//
// The coders work in blocks over whole words, so a file of a few megabytes takes milliseconds.
// DecrF can run on any thread; TDecrFJob runs it beside the GUI thread and hands its progress
// lines and its result back there, in order.
#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>

class QThread;

// 24-bit RGB, the same type as the GUI's QRgb (a core library does not see the GUI headers).
using QRgb = unsigned int;

namespace Sbin {

// One block of the chain. prev is the .sbin byte before the block (ignored when first is true:
// then the block starts the file) and becomes the block's last .sbin byte.
void EncodeBlock(const uchar* plain, uchar* sbin, qsizetype n, uchar& prev, bool first);
void DecodeBlock(const uchar* sbin, uchar* plain, qsizetype n, uchar& prev, bool first);
// Whole images in memory.
QByteArray Encode(QByteArrayView plain);
QByteArray Decode(QByteArrayView sbin);

// The three lines DecrF writes at one, two and three quarters of a file, in grey.
QString ProgressLine(int quarter); // quarter 1..3
// The byte positions (from 0) after which the progress lines fall for a file of that size:
// q+1, 2q+1, 3q+1 with q = size / 4, each only when the file has that byte.
QList<qint64> ProgressPositions(qint64 size);
// "%ds : %03dms".
QString TimeText(qint64 elapsedMs);

// The marker search: the text after the first "#VFVER!" up to the next "!" (or the end), read
// as Windows-1250; empty without a marker.
QString FindVersionMarker(const QByteArray& image);

// "user1.bin" + "1.7" -> "user1_1_7.sbin"; "17" -> "user1_17.sbin".
QString VersionPart(const QString& version);            // "_1_7"
QString SbinFileName(const QString& plainName, const QString& version);
QString FirmwareZipName(const QString& version);         // "user_1_7.zip"
// A version from the server becomes part of file names and a URL: it must not be empty or hold a
// folder separator, "..", or a control character. Empty when fine, else why not.
QString VersionRefusal(const QString& version);

} // namespace Sbin

struct TDecrFResult {
    bool Ok = false;       // the whole source was decoded into the output
    bool Stopped = false;  // the program closed meanwhile; the output is short
    QString Error;         // what failed (source unreadable, output not writable)
    QString TimeText;      // "%ds : %03dms", also when stopped
};

// Decodes the .sbin file FileName into OutputFileName (created or replaced). Progress lines are
// handed to progress (quarter 1..3) as their bytes are reached; a raised stop ends the work
// between blocks, leaving the output short. Any thread.
TDecrFResult DecrF(const QString& FileName, const QString& OutputFileName, const std::function<bool()>& stopRequested = {},
                   const std::function<void(int quarter)>& progress = {});

// Encodes the plain file source into the .sbin file target (created or replaced). Empty when it
// worked, else what failed.
QString EncrF(const QString& source, const QString& target);

struct TFirmwareVersionResult {
    QString Version; // empty: no marker, or the file could not be read
    QString Error;   // "Błąd wczytywania pliku: " + the reason, for a box; empty when read
};
TFirmwareVersionResult ReadFirmwareVersion(const QString& FileName);

// DecrF on a thread of its own. Its progress lines (ConsoleText) and then Finished arrive on the
// thread that owns the job, in that order. Deleting the job stops a decode and waits for it.
class TDecrFJob : public QObject
{
    Q_OBJECT
public:
    explicit TDecrFJob(QObject* parent = nullptr);
    ~TDecrFJob() override;
    // Returns false when a decode is already running.
    bool Start(const QString& FileName, const QString& OutputFileName, const std::atomic<bool>* stop);
    bool Running() const { return FThread != nullptr; }

signals:
    void ConsoleText(const QString& text, QRgb color, bool crlf);
    void Finished(const TDecrFResult& result);

private:
    QThread* FThread = nullptr;
    std::atomic<bool> FCancel{false}; // the job is going away: stop between blocks
};
Q_DECLARE_METATYPE(TDecrFResult)
