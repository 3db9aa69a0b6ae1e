#pragma once
// TDvComPort: one serial port with a reader of its own.
//
// Active := true starts the reader (TDvComThread); Connected := true lets it open ComPort. Received
// bytes are assembled into texts (lines or raw bursts) and handed to the GUI thread as TMsgObject,
// where OnRxString reports them. Texts given to SendString are queued and sent one at a time, as
// plain text or as checksum frames, optionally with an RS-485 address byte. The modem status
// lines are watched (OnGetCTS, ...); DTR and RTS follow the inverse of _DTR and _RTS. Every event
// is a signal emitted on the GUI thread; nothing here waits on the port.
//
// ResetPulse runs the module reset of the main window's reset button without blocking the window:
// open, assert DTR and RTS, release DTR after 5 ms, RTS 10 ms later, close; OnResetPulseDone tells
// how it went.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "DvComThread.h"
#include "DvMessageKind.h"

class QEventLoop;
class QTimer;

// An AT command the component keeps for its owner. Nothing in the component matches received
// text against these; they are only stored and copied.
class TATCommandItem : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString ATcmd READ ATcmd WRITE SetATcmd)
public:
    explicit TATCommandItem(QObject* parent = nullptr) : QObject(parent) {}
    QString ATcmd() const { return FATcmd; }
    void SetATcmd(const QString& v) { FATcmd = v; }
    QString DisplayName() const { return FATcmd; }
    void Assign(const TATCommandItem& other) { FATcmd = other.FATcmd; }

signals:
    void OnATCommandRx(QObject* Sender, const QString& AParams);

private:
    QString FATcmd;
};

class TATCommands : public QObject
{
    Q_OBJECT
public:
    explicit TATCommands(QObject* parent = nullptr) : QObject(parent) {}
    TATCommandItem* Add();
    int Count() const { return int(FItems.size()); }
    TATCommandItem* Items(int index) const { return FItems.value(index); }
    void Delete(int index);
    void Clear();
    void Assign(const TATCommands& other);

private:
    QList<TATCommandItem*> FItems;
};

class TDvComPort : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool Active READ Active WRITE SetActive)
    Q_PROPERTY(bool RxBIN READ RxBIN WRITE SetRxBIN)
    Q_PROPERTY(QString LineEnd READ LineEnd WRITE SetLineEnd)
    Q_PROPERTY(bool Connected READ Connected WRITE SetConnected)
    Q_PROPERTY(QString ComPort READ ComPort WRITE SetComPort)
    Q_PROPERTY(QString BaudRate READ BaudRate WRITE SetBaudRate)
    Q_PROPERTY(QString DataBits READ DataBits WRITE SetDataBits)
    Q_PROPERTY(bool AutoCR READ AutoCR WRITE SetAutoCR)
    Q_PROPERTY(bool CheckDoubleCRend READ CheckDoubleCRend WRITE SetCheckDoubleCRend)
    Q_PROPERTY(QString DoubleCRstring READ DoubleCRstring WRITE SetDoubleCRstring)
    Q_PROPERTY(bool _RTS READ _RTS WRITE Set_RTS)
    Q_PROPERTY(bool _DTR READ _DTR WRITE Set_DTR)
    Q_PROPERTY(bool AT_WORK READ AT_WORK)
    Q_PROPERTY(bool UseMsgQueuesFromThread READ UseMsgQueuesFromThread WRITE SetUseMsgQueuesFromThread)
    Q_PROPERTY(bool DoNotAddEnterOnRxEvent READ DoNotAddEnterOnRxEvent WRITE SetDoNotAddEnterOnRxEvent)
    Q_PROPERTY(int CheckInterval READ CheckInterval WRITE SetCheckInterval)
    Q_PROPERTY(QString CheckCmd READ CheckCmd WRITE SetCheckCmd)
    Q_PROPERTY(bool EnableCheckTimer READ EnableCheckTimer WRITE SetEnableCheckTimer)
    Q_PROPERTY(bool UseCRC READ UseCRC WRITE SetUseCRC)
    Q_PROPERTY(QString RS485adr READ RS485adr WRITE SetRS485adr)
    Q_PROPERTY(bool UseRS485 READ UseRS485 WRITE SetUseRS485)
    Q_PROPERTY(bool GeneralCall READ GeneralCall WRITE SetGeneralCall)
    Q_PROPERTY(bool UTF8 READ UTF8 WRITE SetUTF8)

public:
    // Error reported by the reader when it fails outside its regular steps.
    static constexpr int kThreadException = -200;

    explicit TDvComPort(QObject* owner = nullptr);
    ~TDvComPort() override;

    // ---- properties ----
    bool Active() const { return FActive; }
    void SetActive(bool value);
    bool RxBIN() const { return FSettings.RxBIN; }
    void SetRxBIN(bool v);
    QString LineEnd() const { return FSettings.LineEnd; }
    void SetLineEnd(const QString& v);
    bool Connected() const { return FConnected; }
    // The reader has the port open (Connected only says it should be).
    bool PortOpen() const { return FReader && FReader->PortOpen(); }
    // True lets the reader open the port; false ends the reader and waits for it (at most about
    // 5 s) while the event loop goes on.
    void SetConnected(bool value);
    QString ComPort() const { return FSettings.ComPort; }
    void SetComPort(const QString& v);
    QString BaudRate() const { return FSettings.BaudRate; }
    void SetBaudRate(const QString& v);
    QString DataBits() const { return FSettings.DataBits; }
    void SetDataBits(const QString& v);
    TParityBits ParityBits() const { return FSettings.ParityBits; }
    void SetParityBits(TParityBits v);
    TStopBits StopBits() const { return FSettings.StopBits; }
    void SetStopBits(TStopBits v);
    bool AutoCR() const { return FSettings.AutoCR; }
    void SetAutoCR(bool v);
    bool CheckDoubleCRend() const { return FSettings.CheckDoubleCRend; }
    void SetCheckDoubleCRend(bool v);
    QString DoubleCRstring() const { return FSettings.DoubleCRstring; }
    void SetDoubleCRstring(const QString& v);
    TATCommands* ATCommands() const { return FATCommands; }
    bool _RTS() const { return FSettings.RTS; }
    void Set_RTS(bool value);
    bool _DTR() const { return FSettings.DTR; }
    void Set_DTR(bool value);
    bool AT_WORK() const { return FAT_WORK; }
    bool UseMsgQueuesFromThread() const { return FSettings.UseMsgQueuesFromThread; }
    void SetUseMsgQueuesFromThread(bool v);
    bool DoNotAddEnterOnRxEvent() const { return FSettings.DoNotAddEnterOnRxEvent; }
    void SetDoNotAddEnterOnRxEvent(bool v);
    int CheckInterval() const { return FCheckInterval; }
    void SetCheckInterval(int ms);
    QString CheckCmd() const { return FCheckCmd; }
    void SetCheckCmd(const QString& v) { FCheckCmd = v; }
    bool EnableCheckTimer() const { return FEnableCheckTimer; }
    void SetEnableCheckTimer(bool v);
    bool UseCRC() const { return FSettings.UseCRC; }
    void SetUseCRC(bool v);
    QString RS485adr() const { return FSettings.RS485adr; }
    void SetRS485adr(const QString& v);
    bool UseRS485() const { return FSettings.UseRS485; }
    void SetUseRS485(bool v);
    bool GeneralCall() const { return FGeneralCall; }
    void SetGeneralCall(bool v) { FGeneralCall = v; }
    bool UTF8() const { return FSettings.UTF8; }
    void SetUTF8(bool v);

    // The last seen state of each modem status line.
    bool _CTS() const { return FCTS; }
    bool _DSR() const { return FDSR; }
    bool _DCD() const { return FDCD; }
    bool _RING() const { return FRING; }

    // Copied into the reader by SetStartStr (the reader does not use it).
    QString FStartStr;

    // The last received text, the last sent text, the queue count after the last send.
    QByteArray RxString() const { return FRxString; }
    QString StrBuf() const { return FStrBuf; }
    int TxProgress() const { return FTxProgress; }
    // The periods of the check and connection-timeout timers, and whether they run.
    int CheckTimerInterval() const;
    int ConnectionTimeoutInterval() const;
    bool CheckTimerRunning() const;
    bool ConnectionTimerRunning() const;

    // ---- operations ----
    // Queues Adata followed by the line end (with AutoCR) and raises OnSendStr. Nothing happens
    // unless the port is open. Returns 0.
    int SendString(const QString& Adata, bool AsGeneralCall = false);
    // Queues Adata as it is (no line end, no OnSendStr). Returns 0.
    int SendStringWithoutLineEnd(const QString& Adata, bool AsGeneralCall = false);
    // AutoCR := withCR, CheckDoubleCRend := atend not empty, DoubleCRstring := atend, then SendString.
    int SendStringEx(const QString& str, const QString& atend, bool withCR);
    // Drops every queued text, clears the port's buffers and reopens the port.
    void PurgeTx();
    // The number of queued texts, -1 without a reader.
    int GetQueue() const;
    // The frame last formed for sending while texts are queued; empty otherwise.
    QByteArray GetLine() const;
    // The serial ports present now, as device paths sorted without regard to case.
    QStringList GetAvailableComPorts();
    void SetStartStr();

    // The owner window calls this from its close handling, after its own checks: with CanClose
    // true and a reader running, the reader is stopped and waited for (at most 3 s, the event
    // loop going on).
    void OwnerCloseQuery(bool& CanClose);

    // ---- module reset ----
    // Opens APort with the component's line settings, asserts DTR and RTS (_DTR := false,
    // _RTS := false), releases DTR after 5 ms and RTS 10 ms later (_DTR := true, _RTS := true), then
    // closes the port. Returns at once; OnResetPulseDone follows exactly once when it returns
    // true. Returns false (and does nothing) while a pulse is running.
    bool ResetPulse(const QString& APort);
    bool ResetPulseRunning() const { return FPulseState != psIdle; }
    // The two delays of the pulse and how long the port may take to open.
    void SetResetPulseTiming(int dtrReleaseMs, int rtsReleaseMs, int openTimeoutMs);

signals:
    void OnActive(TDvComPort* Sender);
    void OnConnected(TDvComPort* Sender);
    void OnDisconnected(TDvComPort* Sender);
    void OnComError(TDvComPort* Sender, int Error, const QString& Desc);
    void OnRxString(TDvComPort* Sender, const QByteArray& ABuf);
    void OnGetCTS(TDvComPort* Sender);
    void OnGetDSR(TDvComPort* Sender);
    void OnGetDCD(TDvComPort* Sender);
    void OnGetRING(TDvComPort* Sender);
    void OnATTimeOut(TDvComPort* Sender);
    void OnSendStr(TDvComPort* Sender, const QString& AString);
    void OnTxProgress(TDvComPort* Sender, int Position);
    void OnThreadEnd(TDvComPort* Sender);
    // A fault that ended the reader, for a message box.
    void OnMessage(const QString& Text, TDvMessageKind Kind);
    // The reset pulse has ended: Ok, or the reason it failed in words for the user (the port could
    // not be opened, is in use, or cannot drive DTR/RTS).
    void OnResetPulseDone(TDvComPort* Sender, bool Ok, const QString& Desc);

protected:
    // Raises OnComError with the reader's last error, when a reader exists.
    virtual void DoComError();
    // Delivers FRxString: OnRxString, then the check timers start over.
    virtual void DoRxString();

private:
    enum TPulseState { psIdle, psOpening, psPulsing, psClosing };

    void StartReader();
    void PushSettings();
    bool CanSend() const;
    bool WaitForReaderEnd(int maxMs);

    void ReaderConnected();
    void ReaderDisconnected();
    void ReaderComError(int code, const QString& desc);
    void ReaderRxMessage(const TMsgObject& msg);
    void ReaderModemLine(int line, bool state);
    void ReaderTxProgress(int remaining);
    void ReaderEnded();

    void CheckTimerTick();
    void ConnectionTimerTick();

    void PulseStep();
    void PulseClose();
    void PulseReaderGone();
    void PulseFinish(bool ok, const QString& desc);
    void PulseFailLater(const QString& desc);

    TDvComSettings FSettings;
    bool FActive = false;
    bool FConnected = false;
    bool FOwnerStop = false;
    bool FRestartAfterEnd = false;
    bool FAT_WORK = false;
    bool FGeneralCall = false;
    bool FEnableCheckTimer = false;
    int FCheckInterval = 5000;
    QString FCheckCmd = QStringLiteral("AT");
    bool FCTS = false, FDSR = false, FDCD = false, FRING = false;

    TDvComThread* FReader = nullptr;
    quint64 FReaderSerial = 0;
    TATCommands* FATCommands = nullptr;
    QStringList FPortList;
    QByteArray FRxString;
    QString FStrBuf;
    int FTxProgress = 0;
    int FLastError = 0;
    QString FLastErrorDesc;
    QTimer* FCheckTimer = nullptr;
    QTimer* FATTimer = nullptr;
    QList<QEventLoop*> FWaits;

    TPulseState FPulseState = psIdle;
    int FPulseStepNo = 0;
    int FPulseDtrMs = 5;
    int FPulseRtsMs = 10;
    int FPulseOpenTimeoutMs = 3000;
    QString FPulsePort;
    int FPulseErrorCode = 0;
    QString FPulseError;
    bool FPulseOpened = false;
    QTimer* FPulseTimer = nullptr;
};
