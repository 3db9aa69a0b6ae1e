#pragma once
// TUploadThread: the link component's one worker: the module search (discovery mode), the
// bootloader check and the upload of a program image, over a serial line or through a module's
// data port.
//
// Bootloader conversation: optional soft reset, wait for the prompt "?", "u" + the info request,
// the answer up to the terminator (posted as 1126; the component's OnInfoBLS may refuse the target
// within about 100 ms), then "w" (erase), one frame (0x01 + one page) per "@", the end byte 0.
// A stop, a failed send, a lost line or an image that is empty, malformed or larger than the room
// below the bootloader is reported as a failure; only a run that sent every page ends with the
// end byte, 1128 and action status 0.
//
// Discovery: one broadcast of the password to 255.255.255.255 on the assist port, answers
// collected until six 100 ms waits in a row stay quiet, one TCheckWiFi per answering module, all
// in parallel; the run ends as soon as every module is identified (at most 3.1 s), and posts the
// sorted list (1131) and its count as the action status (1133).
#include <QElapsedTimer>
#include <QMutex>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <functional>
#include <memory>

#include "DvBootloadGlobalsU.h"

class TDvBootloadMailbox;
class TWiFiSlots;
class TBlsLine;
class QUdpSocket;

class TUploadThread : public QThread
{
    Q_OBJECT
public:
    explicit TUploadThread(std::shared_ptr<TDvBootloadMailbox> mailbox);
    ~TUploadThread() override;

    // discovery mode
    bool GetWiFiList = false;
    bool UseVELMO_WIFI = true;
    QString WifiPassword;   // empty or blank: the default password
    QString LocalIP;        // empty: 0.0.0.0
    QString RemoteIP;
    QString RemotePort;
    QString AssistPort = QStringLiteral("48899");
    QString BroadcastIP = QStringLiteral("255.255.255.255");
    // How long the run waits for the modules' identification, and the quiet waits that end the
    // collection of answers.
    int IdentifyLimitMs = 3100;
    int QuietWaitMs = 100;
    int QuietWaits = 6;

    // bootloader check and upload
    QString ComPort;
    QString BaudRate;          // not a number: 9600
    QByteArray WsadBin;        // the image as bytes, or
    QByteArray WsadHex;        // as hexadecimal text (used when WsadBin is empty)
    std::atomic<bool> Stop{false};
    bool UseCRinRSTcommand = true;
    bool UseSoftReset = true;
    bool UseBluetooth = false;
    QString SoftResetCmd = QStringLiteral("AT+RST?");
    bool CheckBLS = false;     // only ask the bootloader who it is
    bool ResetDTR = false;     // handed over, not used by the run
    bool ResetRTS = false;
    TBlsHeader Header;
    // The component's decision on the posted answer: -1 undecided, 0 go on, 1 refuse.
    std::atomic<int> StopBadTarget{-1};
    // 1 ms waits for that decision; at the last one the target is refused.
    int DecisionWaits = 100;

    // Limits of the conversation.
    static constexpr int kAckBudget = 50;      // reads without "@" for a whole transfer
    static constexpr int kAckWaitMs = 200;
    static constexpr int kMaxAnswer = 512;     // an answer longer than this is no answer

    // The answer as the worker decodes it: fills info (page size always; the other fields when
    // the page size is not negative) and returns the answer to post (empty when the page size is
    // negative or the own header's hidden text is missing).
    static QString DecodeAnswer(const QString& raw, const TBlsHeader& h, TBLSINFO& info);
    // The soft-reset command as it goes on the line.
    static QByteArray SoftResetText(const QString& cmd, bool withCR);
    // "01 m 05 s 250 ms"
    static QString ElapsedText(qint64 ms);
    // The image filled with 0xFF up to whole pages.
    static QByteArray PadToPages(const QByteArray& image, int pageSize);
    // What the run learned from the bootloader (valid once the run has ended).
    TBLSINFO BLSInfo() const { return FBLSInfo; }

    // Limits on what the network may make us hold: answers read per search, modules listed.
    static constexpr int kMaxAnswers = 256;
    static constexpr int kMaxModules = 64;

    // Set true when the run has ended (the component's DvBootCanClose).
    std::function<void()> OnRunEnded;

    // One answer to the broadcast as it is listed: "address,name", or empty when the answer is
    // not one a module gives (fewer than three fields, bytes that are not text, or an address
    // field that is not the sender's own address).
    static QString ListEntry(const QByteArray& answer, const QString& senderIP);
    // One row of the module list: the listed entry with the module's check result after its
    // address. A line break or other control character in a module's own text becomes a blank,
    // so no module can add rows of its choosing to the list.
    static QString ListRow(const QString& entry, const QString& checkResult);

    // Stops the run early (the component is going away).
    void Abort();

protected:
    void run() override;

private:
    // Binds to LocalIP (or 0.0.0.0), any port; a failure is reported ("WiFi error # ...").
    bool PrepareSocket(QUdpSocket& sock);
    void DiscoveryRun();
    void SerialRun();
    void NetworkRun();
    // The shared conversation once the line is ready and the soft reset went out; false when
    // it ended with a reported failure.
    bool Converse(TBlsLine& line, const QString& who, bool serial, const QByteArray& image);
    bool WaitForPrompt(TBlsLine& line, int idleLimit, int budget);
    bool Decide();
    bool Transfer(TBlsLine& line, const QByteArray& image, bool serial);
    // The image to upload, or a reported refusal (false).
    bool BuildUploadImage(QByteArray* image);
    void Fail(const QString& text, int code);
    void Delay(int ms);
    bool StopRequested() const { return Stop || isInterruptionRequested(); }
    void Post(int msg, int value, const QString& text = QString());

    std::shared_ptr<TDvBootloadMailbox> FMailbox;
    QMutex FSlotsLock;
    std::shared_ptr<TWiFiSlots> FSlots;
    QMutex FDelayLock;
    QWaitCondition FDelayWake;
    TBLSINFO FBLSInfo;
    QElapsedTimer FClock;
};
