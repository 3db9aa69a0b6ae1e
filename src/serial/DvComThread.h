#pragma once
// TDvComThread: the reader of TDvComPort. It owns the serial port on a thread of its own and is
// driven by the port's events there: received bytes become texts, queued texts go out one at a
// time, the modem status lines are watched. Everything it has to tell the component travels as
// queued signals, so the component hears it on the GUI thread; the GUI thread never waits on the
// port.
//
// The GUI thread talks to it in two ways only: the send queue (under its lock) and requests
// (Post...), which run on the reader's thread in the order they were made.
#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QThread>
#include <atomic>

#include "DvComProtocol.h"

class QTimer;

enum TParityBits { prNone, prOdd, prEven, prMark, prSpace };
enum TStopBits { sbOneStopBit, sbTwoStopBits };

// A received text on its way to the GUI thread.
struct TMsgObject {
    QByteArray fMsg;
};
Q_DECLARE_METATYPE(TMsgObject)

// The component's settings as the reader needs them (a copy; the component sends a fresh one
// whenever a setting changes).
struct TDvComSettings {
    QString ComPort = QStringLiteral("COM1");
    QString BaudRate = QStringLiteral("9600");
    QString DataBits = QStringLiteral("8");
    TParityBits ParityBits = prNone;
    TStopBits StopBits = sbOneStopBit;
    bool AutoCR = true;
    bool RxBIN = false;
    QString LineEnd = QStringLiteral("#CR");
    bool CheckDoubleCRend = false;
    QString DoubleCRstring = QStringLiteral("#5A5A#");
    bool DoNotAddEnterOnRxEvent = false;
    bool UseMsgQueuesFromThread = true;
    bool UTF8 = false;
    bool UseCRC = false;
    bool UseRS485 = false;
    QString RS485adr;
    bool DTR = true;   // the _DTR property; the line is driven to its inverse
    bool RTS = true;   // the _RTS property; the line is driven to its inverse
};

// One queued text.
struct TDvComSendItem {
    QString Text;
    bool GeneralCall = false;
    quint64 Id = 0;
};

class TDvComThread : public QObject
{
    Q_OBJECT
public:
    enum TModemLine { mlCTS, mlDSR, mlDCD, mlRING };
    Q_ENUM(TModemLine)

    // The modem status lines are read this often while the port is open (the serial layer has no
    // event for them).
    static constexpr int kModemPollMs = 20;
    // A line read waits this long for its terminator before it counts as an empty read.
    static constexpr int kLineReadMs = 100;
    // A raw burst ends after this long without bytes.
    static constexpr int kBurstGapMs = 10;
    // A failed send is tried again after this long.
    static constexpr int kSendRetryMs = 10;

    TDvComThread(const TDvComSettings& settings, bool connected, const QString& startString);
    ~TDvComThread() override;

    // Starts the reader's thread (GUI thread, once).
    void Start();
    QThread* Thread() { return &FThread; }

    // ---- shared with the GUI thread ----
    int QueueCount() const;
    void Enqueue(const QString& text, bool generalCall);
    // Puts text at the head of the queue when the queue is empty; false otherwise.
    bool EnqueueIfEmpty(const QString& text);
    void ClearQueue();
    // The frame last formed for sending, while the queue holds items.
    QByteArray LastFrame() const;
    // The port is open.
    bool PortOpen() const { return FTConnected.load(); }
    // Stop requests: the reader's own (FT_STOP) and the component's. Either one ends the reader
    // when it acts on them (PostStopCheck).
    void SetStopRequest(bool v) { FT_STOP = v; }
    void SetOwnerStopRequest(bool v) { FOwnerStop = v; }
    // Clears both requests; false when the reader has already acted on one and is ending.
    bool CancelStop();
    bool Ending() const { return FEnding.load(); }
    int LastError() const;
    QString LastErrorDesc() const;
    void SetStartString(const QString& s);

    // ---- requests, carried out on the reader's thread in order ----
    void PostSettings(const TDvComSettings& settings);
    void PostConnected(bool connected);
    void PostDTR(bool value);
    void PostRTS(bool value);
    void PostStopCheck();   // act on the stop requests
    void PostKick();        // something was queued
    void PostPurge();       // PurgeTx: clear the port's buffers, reopen while connected
    void PostTimeOut();     // the connection timed out: close the port

signals:
    void PortConnected();
    // The disconnect notification: the component clears Connected and AT_WORK.
    void PortDisconnected();
    void ComError(int Error, const QString& Desc);
    void RxMessage(const TMsgObject& Msg);
    void ModemLineChanged(int Line, bool State);
    void TxProgress(int Remaining);
    // A fault inside the reader that ended it; shown to the user.
    void ReaderFault(const QString& Text);

private:
    template <typename F> void Post(F&& f);
    template <typename F> void Guarded(F&& f);

    void Execute();
    bool OpenStep();
    void ClosePort();
    void Finish();
    void FinishNow();
    void Disconnect();
    void DriveLine(bool dtr, bool level);
    void ApplyRxOptions();
    void ReportError(int code, const QString& desc);
    void ReportNoModemLines(QSerialPort::SerialPortError err, const QString& text);
    void ReportPortError(const QString& what = QString());

    void PortReadyRead();
    void PortError(QSerialPort::SerialPortError error);
    void LineReadTimedOut();
    void BurstEnded();
    void Deliver(const QList<QByteArray>& texts);
    void PollModemLines();

    void SendNext();
    void PortBytesWritten();
    void SendFailed(int code, const QString& portText);

    QThread FThread;

    // shared state
    mutable QMutex FTCS;                 // the queue lock
    QList<TDvComSendItem> FTSendBuffer;
    QByteArray FTcrcStr;
    quint64 FNextId = 1;
    std::atomic_bool FT_STOP{false};
    std::atomic_bool FOwnerStop{false};
    std::atomic_bool FTConnected{false};
    std::atomic_bool FEnding{false};
    QMutex FStopLock;                    // deciding to end vs. cancelling a stop request
    int FTLastError = 0;                 // under FTCS
    QString FTLastErrorDesc;             // under FTCS
    QString FTStartString;               // under FTCS

    // reader's thread only
    TDvComSettings FSettings;
    bool FConnectedWanted = false;
    QSerialPort* FTSerial = nullptr;
    QTimer* FLineTimer = nullptr;
    QTimer* FBurstTimer = nullptr;
    QTimer* FModemTimer = nullptr;
    TDvComRxAssembler FRx;
    bool FModemLinesSupported = true;
    bool FLineErrorReported = false;
    bool FModem[4] = {false, false, false, false};
    bool FSending = false;
    quint64 FSendingId = 0;
    int FSendErrors = 0;
    bool FRetryPending = false;
};
