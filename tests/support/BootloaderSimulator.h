#pragma once
// TBootloaderSimulator: a microcontroller's bootloader for uploads, behind a serial line (a
// pseudo-terminal; the program opens serialPath()) or behind a module's data port (UDP; replies go
// to whoever sent the last datagram).
//
// Conversation, byte by byte, the same on both lines:
//   (optional) the soft-reset command         -> the bootloader starts (WaitForReset)
//   bootloader: "?" every PromptIntervalMs    (until "u" arrives)
//   "u" + the info request ("i")              -> Answer, e.g. "&128,7000,ATmega32,16MHz,1.2*"
//   "w" (erase)                               -> "@" once erased
//   0x01 + PageSize bytes (one page)          -> stored at the next page, "@" once written
//   0x00 (end)                                -> the upload is over; the program would start
// After the end (or an answer without an erase) the soft-reset command starts a new session.
//
// Faults on request: stay silent, send noise instead of the prompt, drop one acknowledgement (or
// send it late), fall silent after some pages, slow erase and page writes, and pace the line at a
// baud rate. Everything that arrives is recorded; anything out of protocol lands in errors().
#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QStringList>

class QSocketNotifier;
class QTimer;
class QUdpSocket;

class TBootloaderSimulator : public QObject
{
    Q_OBJECT
public:
    enum class TState { Reset, Prompting, AwaitInfo, AwaitErase, Erasing, Pages, Done };

    struct TOptions {
        QByteArray Answer = "&128,7000,ATmega32,16MHz,1.2*";
        int PageSize = 128;             // data bytes of a frame (what the answer announces)
        char InfoRequest = 'i';
        bool WaitForReset = false;      // quiet until ResetCommand has arrived
        QByteArray ResetCommand = "AT+RST?";
        int PromptIntervalMs = 20;
        bool Silent = false;            // never sends anything
        bool Noise = false;             // sends NoiseByte instead of the prompt, and never answers
        char NoiseByte = 'x';
        int EraseDelayMs = 0;
        int WriteDelayMs = 0;           // per page
        int DropAckAfterPage = -2;      // -1: the erase's "@"; n: the "@" after page n; -2: none
        int DroppedAckLateMs = -1;      // < 0: the dropped "@" never comes; else it comes this late
        int SilentAfterPages = -1;      // after this many pages no "@" any more
        int LineBaud = 0;               // > 0: a page is acknowledged no sooner than its bytes
                                        // (10 bits each) would take on the line
        qint64 FlashSize = -1;          // pages ending past it are errors; -1: the answer's address
                                        // (hexadecimal), no limit when that is no number
    };

    explicit TBootloaderSimulator(QObject* parent = nullptr);
    ~TBootloaderSimulator() override;

    TOptions& options() { return FOptions; }

    // A pseudo-terminal; the program opens serialPath(). Call once, before anything arrives.
    bool startSerial();
    QString serialPath() const { return FSerialPath; }
    // A UDP port (0 = any free one) on a loopback address.
    bool startUdp(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost), quint16 port = 0);
    quint16 port() const;

    // A reset: a new session starts (records of the last one are cleared, received() is kept).
    void restart();

    TState state() const { return FState; }
    QByteArray received() const { return FReceived; }   // every byte, all sessions
    QByteArray beforeRequest() const { return FBefore; } // this session's bytes before "u"
    QByteArray infoRequest() const { return FInfo; }     // the byte(s) after "u"
    bool erased() const { return FErased; }
    int pagesReceived() const { return FPages; }
    QByteArray receivedImage() const { return FImage; }  // pages in order of arrival
    bool ended() const { return FEnded; }                // the end byte arrived
    QStringList errors() const { return FErrors; }
    int promptsSent() const { return FPrompts; }
    int acksSent() const { return FAcks; }
    qint64 flashSize() const;

signals:
    void answered();
    void eraseStarted();
    void pageReceived(int index);
    void acknowledged(int count); // an "@" went out; count: this session's so far
    void uploadEnded();
    void log(const QString& line);

private:
    void readSerial();
    void readUdp();
    void feed(const QByteArray& bytes);
    void take(char c);
    void send(const QByteArray& bytes);
    void prompt();
    void startSession();
    void scheduleAck(int page, qint64 delayMs);
    void ack();
    void fail(const QString& what);

    TOptions FOptions;
    // serial
    int FMaster = -1;
    int FSlave = -1; // kept open so the line lives while the program opens and closes it
    QString FSerialPath;
    QSocketNotifier* FNotifier = nullptr;
    // network
    QUdpSocket* FUdp = nullptr;
    QHostAddress FPeer;
    quint16 FPeerPort = 0;

    QTimer* FPromptTimer = nullptr;
    QElapsedTimer FClock;
    double FLineFreeMs = 0;

    TState FState = TState::Prompting;
    QByteArray FReceived;
    QByteArray FBefore;
    QByteArray FInfo;
    QByteArray FTail; // bytes after the session's conversation, searched for the reset command
    QByteArray FFrame;
    bool FInFrame = false;
    bool FErased = false;
    bool FEnded = false;
    bool FContact = false; // something arrived in this session
    int FPages = 0;
    QByteArray FImage;
    QStringList FErrors;
    int FPrompts = 0;
    int FAcks = 0;
    int FSession = 0; // late acknowledgements of an earlier session are not sent
};
