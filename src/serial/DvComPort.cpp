/*
 * Runs the serial-port component on the GUI thread: it keeps the settings, starts and stops a
 * TDvComThread reader, and turns the reader's queued signals into its own On... signals. Setters
 * store into FSettings and post it to a running reader; sends enqueue text and kick the reader. A
 * check timer queues CheckCmd into an idle queue, a longer connection timer posts a time-out, and
 * each received text restarts both. A reader's end arrives through its thread's finished signal,
 * tagged with a serial so a stale one is ignored. The reset pulse is a state machine (psIdle,
 * psOpening, psPulsing, psClosing) driven by a single-shot timer and the reader's connect and end
 * events.
 */
#include "DvComPort.h"

#include <QEventLoop>
#include <QTimer>
#include <cerrno>

#include "PortList.h"

// ---- AT command list ----

TATCommandItem* TATCommands::Add()
{
    // Each item gets the list as its QObject parent, but Delete and Clear delete items themselves.
    auto* item = new TATCommandItem(this);
    FItems.append(item);
    return item;
}

void TATCommands::Delete(int index)
{
    // An index outside 0..Count-1 does nothing.
    if (index < 0 || index >= FItems.size())
        return;
    // takeAt removes the pointer before the delete, so the list never holds a freed item.
    delete FItems.takeAt(index);
}

void TATCommands::Clear()
{
    qDeleteAll(FItems);
    FItems.clear();
}

void TATCommands::Assign(const TATCommands& other)
{
    // Without this, Clear would delete the very items the loop is about to copy from.
    if (&other == this)
        return;
    Clear();
    for (const TATCommandItem* src : other.FItems)
        Add()->Assign(*src);
}

// ---- the component ----

TDvComPort::TDvComPort(QObject* owner) : QObject(owner)
{
    // Registered so TMsgObject and TDvMessageKind can travel through the queued connections made
    // in StartReader.
    qRegisterMetaType<TMsgObject>();
    qRegisterMetaType<TDvMessageKind>();
    FATCommands = new TATCommands(this);

    FCheckTimer = new QTimer(this);
    FCheckTimer->setInterval(FCheckInterval);
    connect(FCheckTimer, &QTimer::timeout, this, &TDvComPort::CheckTimerTick);
    FATTimer = new QTimer(this);
    // The time-out is the check period plus a rounded quarter: with the default 5000 ms, 5000 +
    // 5002/4 = 6250 ms. SetCheckInterval later replaces this with three check periods.
    FATTimer->setInterval(FCheckInterval + (FCheckInterval + 2) / 4);
    connect(FATTimer, &QTimer::timeout, this, &TDvComPort::ConnectionTimerTick);

    FPulseTimer = new QTimer(this);
    FPulseTimer->setSingleShot(true);
    // The pulse delays are only a few milliseconds (5 and 10 by default).
    FPulseTimer->setTimerType(Qt::PreciseTimer);
    connect(FPulseTimer, &QTimer::timeout, this, &TDvComPort::PulseStep);
}

TDvComPort::~TDvComPort()
{
    FCheckTimer->stop();
    FATTimer->stop();
    // Any WaitForReaderEnd still in its nested event loop is released so it can return.
    for (QEventLoop* loop : FWaits)
        loop->quit();
    if (FReader) {
        // Signals from the reader and its thread are cut first, so nothing from them reaches this
        // object while it is destroyed.
        disconnect(FReader, nullptr, this, nullptr);
        disconnect(FReader->Thread(), nullptr, this, nullptr);
        FReader->SetOwnerStopRequest(true);
        delete FReader; // stops the reader and waits for its thread
        FReader = nullptr;
    }
}

// ---- settings ----

void TDvComPort::PushSettings()
{
    // Without a reader the settings are only stored; StartReader hands the current FSettings to
    // the next reader.
    if (FReader)
        FReader->PostSettings(FSettings);
}

void TDvComPort::SetRxBIN(bool v) { FSettings.RxBIN = v; PushSettings(); }
void TDvComPort::SetLineEnd(const QString& v) { FSettings.LineEnd = v; PushSettings(); }
void TDvComPort::SetComPort(const QString& v) { FSettings.ComPort = v; PushSettings(); }
void TDvComPort::SetBaudRate(const QString& v) { FSettings.BaudRate = v; PushSettings(); }
void TDvComPort::SetDataBits(const QString& v) { FSettings.DataBits = v; PushSettings(); }
void TDvComPort::SetParityBits(TParityBits v) { FSettings.ParityBits = v; PushSettings(); }
void TDvComPort::SetStopBits(TStopBits v) { FSettings.StopBits = v; PushSettings(); }
void TDvComPort::SetAutoCR(bool v) { FSettings.AutoCR = v; PushSettings(); }
void TDvComPort::SetCheckDoubleCRend(bool v) { FSettings.CheckDoubleCRend = v; PushSettings(); }
void TDvComPort::SetDoubleCRstring(const QString& v) { FSettings.DoubleCRstring = v; PushSettings(); }
void TDvComPort::SetUseMsgQueuesFromThread(bool v) { FSettings.UseMsgQueuesFromThread = v; PushSettings(); }
void TDvComPort::SetDoNotAddEnterOnRxEvent(bool v) { FSettings.DoNotAddEnterOnRxEvent = v; PushSettings(); }
void TDvComPort::SetUseCRC(bool v) { FSettings.UseCRC = v; PushSettings(); }
void TDvComPort::SetRS485adr(const QString& v) { FSettings.RS485adr = v; PushSettings(); }
void TDvComPort::SetUseRS485(bool v) { FSettings.UseRS485 = v; PushSettings(); }
void TDvComPort::SetUTF8(bool v) { FSettings.UTF8 = v; PushSettings(); }

void TDvComPort::Set_DTR(bool value)
{
    FSettings.DTR = value;
    // Driven at once when the port is open; otherwise the open step applies it.
    if (FReader)
        FReader->PostDTR(value);
}

void TDvComPort::Set_RTS(bool value)
{
    FSettings.RTS = value;
    if (FReader)
        FReader->PostRTS(value);
}

void TDvComPort::SetCheckInterval(int ms)
{
    // The connection time-out becomes three check periods, e.g. 1000 ms gives 3000 ms.
    FCheckInterval = ms;
    // The check timer takes the new period at its next tick.
    FATTimer->setInterval(3 * ms);
}

void TDvComPort::SetEnableCheckTimer(bool v)
{
    FEnableCheckTimer = v;
    if (v) {
        // Starts with the current period; a check period longer than the connection time-out
        // would declare every connection dead.
        FCheckTimer->setInterval(FCheckInterval);
        FCheckTimer->start();
        FATTimer->start();
    } else {
        // Once disabled, DoRxString leaves both timers stopped as well.
        FCheckTimer->stop();
        FATTimer->stop();
    }
}

int TDvComPort::CheckTimerInterval() const { return FCheckTimer->interval(); }
int TDvComPort::ConnectionTimeoutInterval() const { return FATTimer->interval(); }
bool TDvComPort::CheckTimerRunning() const { return FCheckTimer->isActive(); }
bool TDvComPort::ConnectionTimerRunning() const { return FATTimer->isActive(); }

// ---- Active / Connected ----

void TDvComPort::SetActive(bool value)
{
    if (value) {
        FOwnerStop = false;
        if (FReader) {
            // Too late to call the old reader back: a new one starts when it has ended.
            if (!FReader->CancelStop())
                FRestartAfterEnd = true;
            return;
        }
        StartReader();
        return;
    }
    // A pending restart is dropped so the ending reader is not replaced.
    FCheckTimer->stop();
    FATTimer->stop();
    FRestartAfterEnd = false;
    if (FReader) {
        // The stop is only requested: the reader ends on its own thread and ReaderEnded clears
        // FReader later, so FReader stays set and Active stays true until then.
        FOwnerStop = true;
        FReader->SetOwnerStopRequest(true);
        FReader->SetStopRequest(true);
        FReader->PostStopCheck();
    }
}

void TDvComPort::StartReader()
{
    // The new reader starts from the current settings, the wanted connection state and the start
    // string.
    FReader = new TDvComThread(FSettings, FConnected, FStartStr);
    TDvComThread* r = FReader;
    // Every reader signal is queued, so each handler below runs on the GUI thread.
    connect(r, &TDvComThread::PortConnected, this, &TDvComPort::ReaderConnected, Qt::QueuedConnection);
    connect(r, &TDvComThread::PortDisconnected, this, &TDvComPort::ReaderDisconnected, Qt::QueuedConnection);
    connect(r, &TDvComThread::ComError, this, &TDvComPort::ReaderComError, Qt::QueuedConnection);
    connect(r, &TDvComThread::RxMessage, this, &TDvComPort::ReaderRxMessage, Qt::QueuedConnection);
    connect(r, &TDvComThread::ModemLineChanged, this, &TDvComPort::ReaderModemLine, Qt::QueuedConnection);
    connect(r, &TDvComThread::TxProgress, this, &TDvComPort::ReaderTxProgress, Qt::QueuedConnection);
    connect(r, &TDvComThread::ReaderFault, this,
            [this](const QString& text) { emit OnMessage(text, TDvMessageKind::Error); }, Qt::QueuedConnection);
    // A forced stop handles the end itself; its late "finished" must not touch a newer reader.
    const quint64 serial = ++FReaderSerial;
    // OwnerCloseQuery bumps the serial before it ends a reader by force, so that reader's queued
    // finished no longer matches and is ignored.
    connect(r->Thread(), &QThread::finished, this, [this, serial] {
        if (serial == FReaderSerial)
            ReaderEnded();
    }, Qt::QueuedConnection);
    // FAT_WORK restarts false for each reader and turns true with the first received text.
    FAT_WORK = false;
    FActive = true;
    r->Start();
    emit OnActive(this);
}

void TDvComPort::SetConnected(bool value)
{
    // An unchanged value does nothing, so a repeated false does not wait a second time.
    if (value == FConnected)
        return;
    FConnected = value;
    if (!FReader)
        return;
    if (value) {
        // Opening is only posted; ReaderConnected follows once the port is open.
        FReader->PostConnected(true);
        return;
    }
    // Closing ends the reader as well; the caller waits up to 5 s for ReaderEnded while events
    // keep running.
    FReader->PostConnected(false);
    FReader->SetStopRequest(true);
    FReader->PostStopCheck();
    WaitForReaderEnd(5000);
}

// Waits for the reader to end while the event loop goes on; true when it has ended.
bool TDvComPort::WaitForReaderEnd(int maxMs)
{
    if (!FReader)
        return true;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    // The timer caps the wait; otherwise only ReaderEnded or the destructor quit this loop.
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(maxMs);
    // Kept in FWaits so ReaderEnded and the destructor can quit it; nested waits each add their
    // own loop.
    FWaits.append(&loop);
    loop.exec();
    FWaits.removeOne(&loop);
    // True only when ReaderEnded cleared FReader during the wait; a time-out leaves it set.
    return FReader == nullptr;
}

void TDvComPort::OwnerCloseQuery(bool& CanClose)
{
    // A close already refused, or no reader, needs nothing.
    if (!CanClose || !FReader)
        return;
    FReader->SetStopRequest(true);
    FReader->PostStopCheck();
    if (WaitForReaderEnd(3000) || !FReader)
        return;
    // Still alive: stop its thread by force.
    FRestartAfterEnd = false;
    // The restart is dropped and the serial bumped before the forced end, so the thread's late
    // finished cannot act on another reader.
    ++FReaderSerial;
    FReader->Thread()->quit();
    // If quit does not end the thread within 1 s, terminate follows and the wait after it has no
    // limit.
    if (!FReader->Thread()->wait(1000)) {
        FReader->Thread()->terminate();
        FReader->Thread()->wait();
    }
    // Called directly, because the bumped serial makes the queued finished do nothing.
    ReaderEnded();
}

// ---- what the reader reports (GUI thread) ----

void TDvComPort::ReaderConnected()
{
    emit OnConnected(this);
    // During a pulse the port has now opened: the open time-out is cancelled, DTR and RTS are
    // asserted (false drives the line), and after FPulseDtrMs PulseStep releases DTR.
    if (FPulseState == psOpening) {
        FPulseOpened = true;
        FPulseTimer->stop();
        FPulseState = psPulsing;
        FPulseStepNo = 1;
        Set_DTR(false);
        Set_RTS(false);
        FPulseTimer->start(FPulseDtrMs);
    }
}

void TDvComPort::ReaderDisconnected()
{
    FConnected = false;
    FAT_WORK = false;
    emit OnDisconnected(this);
}

void TDvComPort::ReaderComError(int code, const QString& desc)
{
    FLastError = code;
    FLastErrorDesc = desc;
    // Only the first error seen while opening or pulsing is kept for the pulse's final report;
    // every error still goes to OnComError.
    if ((FPulseState == psOpening || FPulseState == psPulsing) && FPulseError.isEmpty()) {
        FPulseErrorCode = code;
        FPulseError = desc;
    }
    DoComError();
}

void TDvComPort::DoComError()
{
    // An error arriving after the reader is gone is recorded but not raised.
    if (FReader)
        emit OnComError(this, FLastError, FLastErrorDesc);
}

void TDvComPort::ReaderRxMessage(const TMsgObject& msg)
{
    FRxString = msg.fMsg;
    // Any received text marks the link as working.
    FAT_WORK = true;
    DoRxString();
}

void TDvComPort::DoRxString()
{
    emit OnRxString(this, FRxString);
    // Whatever arrives shows the line is alive: both timers start their periods over.
    FATTimer->stop();
    FCheckTimer->stop();
    if (FEnableCheckTimer) {
        // Reading FCheckInterval here picks up a period changed by SetCheckInterval.
        FCheckTimer->setInterval(FCheckInterval);
        FCheckTimer->start();
        FATTimer->start();
    }
}

void TDvComPort::ReaderModemLine(int line, bool state)
{
    // Unknown line numbers are ignored.
    switch (line) {
    case TDvComThread::mlCTS: FCTS = state; emit OnGetCTS(this); break;
    case TDvComThread::mlDSR: FDSR = state; emit OnGetDSR(this); break;
    case TDvComThread::mlDCD: FDCD = state; emit OnGetDCD(this); break;
    case TDvComThread::mlRING: FRING = state; emit OnGetRING(this); break;
    default: break;
    }
}

void TDvComPort::ReaderTxProgress(int remaining)
{
    FTxProgress = remaining;
    emit OnTxProgress(this, remaining);
}

void TDvComPort::ReaderEnded()
{
    // The reader is held locally because the signals emitted below may reenter this object.
    TDvComThread* r = FReader;
    if (!r)
        return;
    r->Thread()->wait(); // finished is emitted just before the thread returns
    FActive = false;
    emit OnActive(this);
    // FReader is compared before clearing, since OnActive handlers run first and may have changed
    // it.
    if (FReader == r) {
        FReader = nullptr;
        delete r;
    }
    emit OnThreadEnd(this);
    // Waits are released after FReader is cleared, so WaitForReaderEnd returns true.
    for (QEventLoop* loop : FWaits)
        loop->quit();
    // A pulse that was opening or closing ends here.
    PulseReaderGone();
    // A restart asked for while the old reader could not be called back starts now, unless a
    // reader exists again.
    if (FRestartAfterEnd && !FReader) {
        FRestartAfterEnd = false;
        StartReader();
    }
}

// ---- timers ----

void TDvComPort::CheckTimerTick()
{
    if (!FReader)
        return;
    FCheckTimer->setInterval(FCheckInterval);
    // The reader is kicked only when EnqueueIfEmpty returns true.
    if (FReader->EnqueueIfEmpty(FCheckCmd))
        FReader->PostKick();
}

void TDvComPort::ConnectionTimerTick()
{
    // The time-out counts only while checks run; each received text restarts both timers, so it
    // fires only after a full period without data.
    const bool checking = FCheckTimer->isActive();
    if (FActive && FConnected && FReader && checking)
        FReader->PostTimeOut();
    // OnATTimeOut is raised while checking runs, even when no time-out could be posted to the
    // reader.
    if (checking)
        emit OnATTimeOut(this);
}

// ---- sending ----

bool TDvComPort::CanSend() const
{
    // Both the wish (FConnected) and the reader's actual open port are required.
    return FActive && FConnected && FReader && FReader->PortOpen();
}

int TDvComPort::SendString(const QString& Adata, bool AsGeneralCall)
{
    if (!CanSend())
        return 0;
    FStrBuf = Adata;
    emit OnSendStr(this, Adata);
    // Rechecked because a direct OnSendStr handler may have ended the reader.
    if (!FReader)
        return 0;
    // The line end is added only with AutoCR, as the text DvComLineEndText makes from LineEnd.
    const QString lineEnd = FSettings.AutoCR ? DvComLineEndText(FSettings.LineEnd) : QString();
    // Either the component-wide GeneralCall or the per-call flag marks the text as a general call.
    FReader->Enqueue(Adata + lineEnd, FGeneralCall || AsGeneralCall);
    FReader->PostKick();
    return 0;
}

int TDvComPort::SendStringWithoutLineEnd(const QString& Adata, bool AsGeneralCall)
{
    if (!CanSend())
        return 0;
    FStrBuf = Adata;
    FReader->Enqueue(Adata, FGeneralCall || AsGeneralCall);
    FReader->PostKick();
    return 0;
}

int TDvComPort::SendStringEx(const QString& str, const QString& atend, bool withCR)
{
    // These settings stay changed after the send, not only for this text.
    FSettings.AutoCR = withCR;
    FSettings.CheckDoubleCRend = !atend.isEmpty();
    FSettings.DoubleCRstring = atend;
    PushSettings();
    return SendString(str, false);
}

void TDvComPort::PurgeTx()
{
    if (!CanSend())
        return;
    // The local queue empties at once; the purge of the port itself is posted to the reader.
    FReader->ClearQueue();
    FReader->PostPurge();
}

int TDvComPort::GetQueue() const
{
    // -1 tells no reader apart from an empty queue.
    return FReader ? FReader->QueueCount() : -1;
}

QByteArray TDvComPort::GetLine() const
{
    return FReader ? FReader->LastFrame() : QByteArray();
}

QStringList TDvComPort::GetAvailableComPorts()
{
    // Calls the free function, not this member; the list is also kept in FPortList.
    FPortList = ::GetAvailableComPorts(false);
    return FPortList;
}

void TDvComPort::SetStartStr()
{
    if (FReader)
        FReader->SetStartString(FStartStr);
}

// ---- module reset ----

void TDvComPort::SetResetPulseTiming(int dtrReleaseMs, int rtsReleaseMs, int openTimeoutMs)
{
    // Delays clamp at 0 and the open time-out at 1 ms, so no negative value reaches the timer.
    FPulseDtrMs = qMax(0, dtrReleaseMs);
    FPulseRtsMs = qMax(0, rtsReleaseMs);
    FPulseOpenTimeoutMs = qMax(1, openTimeoutMs);
}

bool TDvComPort::ResetPulse(const QString& APort)
{
    if (FPulseState != psIdle)
        return false;
    FPulsePort = APort.trimmed();
    FPulseError.clear();
    FPulseErrorCode = 0;
    FPulseOpened = false;
    FPulseStepNo = 0;
    // Early failures still end through the queued PulseFinish, so the caller gets true first and
    // then exactly one OnResetPulseDone.
    if (FPulsePort.isEmpty()) {
        PulseFailLater(QStringLiteral("ESP reset: no serial port selected"));
        return true;
    }
    // A port already active for other use is not taken over.
    if (FActive) {
        PulseFailLater(QStringLiteral("ESP reset: the serial port component is busy, try again"));
        return true;
    }
    // The state is set before SetActive and SetConnected, so ReaderConnected and ReaderComError
    // see psOpening.
    FPulseState = psOpening;
    SetComPort(FPulsePort);
    SetActive(true);
    SetConnected(true);
    // If the port has not opened by then, PulseStep gives up.
    FPulseTimer->start(FPulseOpenTimeoutMs);
    return true;
}

void TDvComPort::PulseFailLater(const QString& desc)
{
    FPulseState = psClosing;
    QMetaObject::invokeMethod(this, [this, desc] { PulseFinish(false, desc); }, Qt::QueuedConnection);
}

void TDvComPort::PulseStep()
{
    switch (FPulseState) {
    case psOpening:
        // The port did not open in time: give up at once; the reader ends on its own.
        PulseFinish(false, QStringLiteral("ESP reset: port %1 did not open in time").arg(FPulsePort));
        // FConnected is cleared directly; SetConnected(false) would wait up to 5 s for the reader.
        FConnected = false;
        if (FReader)
            FReader->SetStopRequest(true);
        // The stop is requested; when the reader ends, PulseReaderGone finds psIdle and does
        // nothing.
        SetActive(false);
        break;
    case psPulsing:
        // Step 1 releases DTR and waits FPulseRtsMs (10 ms by default); step 2 releases RTS and
        // closes.
        if (FPulseStepNo == 1) {
            Set_DTR(true);
            FPulseStepNo = 2;
            FPulseTimer->start(FPulseRtsMs);
        } else {
            Set_RTS(true);
            PulseClose();
        }
        break;
    default:
        break;
    }
}

// Closes the port without waiting: the pulse ends when the reader has ended.
void TDvComPort::PulseClose()
{
    FPulseState = psClosing;
    FConnected = false;
    // Without a reader there is nothing to wait for, so the pulse ends now.
    if (!FReader) {
        PulseReaderGone();
        return;
    }
    FReader->PostConnected(false);
    FReader->SetStopRequest(true);
    SetActive(false);
}

// The reader of a pulse has ended: the pulse is over.
void TDvComPort::PulseReaderGone()
{
    // A reader that ends while pulsing is not final: the pulse timer carries on, and PulseClose
    // then comes here with psClosing.
    if (FPulseState != psOpening && FPulseState != psClosing)
        return;
    // Never opened: the text adds the first error seen and, for EACCES, a hint that the port is
    // busy or denied.
    if (!FPulseOpened) {
        QString text = QStringLiteral("ESP reset: cannot open port %1").arg(FPulsePort);
        if (!FPulseError.isEmpty())
            text += QStringLiteral(" - ") + FPulseError;
        if (FPulseErrorCode == EACCES)
            text += QStringLiteral(" (the port is in use by another program, or access to it is denied)");
        PulseFinish(false, text);
    } else if (!FPulseError.isEmpty()) {
        PulseFinish(false, QStringLiteral("ESP reset: ") + FPulseError);
    } else {
        PulseFinish(true, QString());
    }
}

void TDvComPort::PulseFinish(bool ok, const QString& desc)
{
    // Once idle, later calls do nothing, so OnResetPulseDone fires once even when both the timer
    // and the reader's end reach here.
    if (FPulseState == psIdle)
        return;
    FPulseState = psIdle;
    FPulseTimer->stop();
    emit OnResetPulseDone(this, ok, desc);
}
