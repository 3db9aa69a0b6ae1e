/*
 * Runs a serial port on its own QThread. The object moves itself onto FThread, Execute creates the
 * port and timers there when the thread starts, and GUI requests arrive as queued calls wrapped in
 * Guarded so that an exception ends the reader. The send queue, last frame, last error and start
 * string are shared with the GUI thread under FTCS, and the stop flags are checked under FStopLock
 * so that FinishNow runs once. Received chunks go through TDvComRxAssembler, with a line or burst
 * timer deciding when pending bytes are finished. Sending takes one queued item at a time and
 * removes it only after all its bytes have left.
 */
#include "DvComThread.h"

#include <QMutexLocker>
#include <QTimer>
#include <exception>

namespace {

// prNone and any unlisted value map to NoParity.
QSerialPort::Parity toParity(TParityBits p)
{
    switch (p) {
    case prOdd: return QSerialPort::OddParity;
    case prEven: return QSerialPort::EvenParity;
    case prMark: return QSerialPort::MarkParity;
    case prSpace: return QSerialPort::SpaceParity;
    case prNone: break;
    }
    return QSerialPort::NoParity;
}

// The text is trimmed first, so " 19200 " gives 19200; "abc" gives the fallback.
int numberOr(const QString& text, int fallback)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : fallback;
}

} // namespace

TDvComThread::TDvComThread(const TDvComSettings& settings, bool connected, const QString& startString)
    : FTStartString(startString), FSettings(settings), FConnectedWanted(connected)
{
    FThread.setObjectName(QStringLiteral("TDvComThread"));
    // The object moves before the thread starts, so its slots and queued calls run on FThread, and
    // the direct connection makes Execute run there too.
    moveToThread(&FThread);
    connect(&FThread, &QThread::started, this, &TDvComThread::Execute, Qt::DirectConnection);
}

TDvComThread::~TDvComThread()
{
    if (FThread.isRunning()) {
        // Asks for a stop through the queued check, then waits up to 3000 ms before terminating
        // the thread.
        FT_STOP = true;
        PostStopCheck();
        if (!FThread.wait(3000)) {
            FThread.terminate();
            FThread.wait();
        }
    }
}

void TDvComThread::Start()
{
    FThread.start();
}

template <typename F> void TDvComThread::Post(F&& f)
{
    // The call is queued to this object's thread, so posted steps run on the reader thread in the
    // order they were posted.
    QMetaObject::invokeMethod(this, [this, f = std::forward<F>(f)]() mutable { Guarded(f); },
                              Qt::QueuedConnection);
}

// A fault in one of the reader's steps ends the reader and is shown to the user.
template <typename F> void TDvComThread::Guarded(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        emit ReaderFault(QStringLiteral("DvComPort1 MainThread ERROR: ") + QString::fromLocal8Bit(e.what()));
        // Finish ignores a second call, so repeated faults end the reader only once.
        Finish();
    } catch (...) {
        emit ReaderFault(QStringLiteral("DvComPort1 MainThread ERROR: unknown exception"));
        Finish();
    }
}

// ---- shared with the GUI thread ----

int TDvComThread::QueueCount() const
{
    QMutexLocker lock(&FTCS);
    return int(FTSendBuffer.size());
}

void TDvComThread::Enqueue(const QString& text, bool generalCall)
{
    QMutexLocker lock(&FTCS);
    // Increasing Ids let the writer recognise its item at the head even after ClearQueue or
    // EnqueueIfEmpty has changed the queue.
    FTSendBuffer.append(TDvComSendItem{text, generalCall, FNextId++});
}

bool TDvComThread::EnqueueIfEmpty(const QString& text)
{
    QMutexLocker lock(&FTCS);
    if (!FTSendBuffer.isEmpty())
        return false;
    // The queue is empty here, so prepend and append give the same result.
    FTSendBuffer.prepend(TDvComSendItem{text, false, FNextId++});
    return true;
}

void TDvComThread::ClearQueue()
{
    QMutexLocker lock(&FTCS);
    FTSendBuffer.clear();
}

QByteArray TDvComThread::LastFrame() const
{
    QMutexLocker lock(&FTCS);
    // Gives the frame built last, which belongs to the head item, and nothing once the queue is
    // empty.
    return FTSendBuffer.isEmpty() ? QByteArray() : FTcrcStr;
}

int TDvComThread::LastError() const
{
    QMutexLocker lock(&FTCS);
    return FTLastError;
}

QString TDvComThread::LastErrorDesc() const
{
    QMutexLocker lock(&FTCS);
    return FTLastErrorDesc;
}

void TDvComThread::SetStartString(const QString& s)
{
    QMutexLocker lock(&FTCS);
    FTStartString = s;
}

// ---- requests ----

void TDvComThread::PostSettings(const TDvComSettings& settings)
{
    Post([this, settings] {
        // Only the receive options are reapplied now. Port parameters take effect at the next
        // OpenStep, and frame options are read fresh by each SendNext.
        FSettings = settings;
        ApplyRxOptions();
    });
}

void TDvComThread::PostConnected(bool connected)
{
    Post([this, connected] {
        FConnectedWanted = connected;
        // An already open port is not reopened, and an ending reader ignores the request.
        if (connected && !FEnding && FTSerial && !FTSerial->isOpen())
            OpenStep();
    });
}

void TDvComThread::PostDTR(bool value)
{
    Post([this, value] {
        FSettings.DTR = value;
        // The line is driven to the inverse of the property, as in OpenStep.
        DriveLine(true, !value);
    });
}

void TDvComThread::PostRTS(bool value)
{
    Post([this, value] {
        FSettings.RTS = value;
        DriveLine(false, !value);
    });
}

bool TDvComThread::CancelStop()
{
    QMutexLocker lock(&FStopLock);
    // Once the reader has begun ending, a stop can no longer be withdrawn.
    if (FEnding)
        return false;
    FT_STOP = false;
    FOwnerStop = false;
    return true;
}

void TDvComThread::PostStopCheck()
{
    Post([this] {
        {
            QMutexLocker lock(&FStopLock);
            // The check runs later on the reader thread; if CancelStop cleared both flags
            // meanwhile, nothing happens.
            if (FEnding || !(FT_STOP || FOwnerStop))
                return;
            FEnding = true;
        }
        FinishNow();
    });
}

void TDvComThread::PostKick()
{
    Post([this] { SendNext(); });
}

void TDvComThread::PostPurge()
{
    // Both buffers and the assembler are emptied. An in-flight send is abandoned with its item
    // still queued, so a reopen sends that item again.
    Post([this] {
        if (!FTSerial || !FTSerial->isOpen())
            return;
        FTSerial->clear();
        FRx.Clear();
        FSending = false;
        if (FConnectedWanted)
            OpenStep();
    });
}

void TDvComThread::PostTimeOut()
{
    Post([this] {
        // Closes the port but leaves the reader running, waiting for Connected.
        if (!FEnding)
            Disconnect();
    });
}

// ---- the reader's thread ----

void TDvComThread::Execute()
{
    try {
        // The port and timers are children of this object, so they live on FThread and their
        // signals arrive there.
        FTSerial = new QSerialPort(this);
        connect(FTSerial, &QSerialPort::readyRead, this, [this] { Guarded([this] { PortReadyRead(); }); });
        connect(FTSerial, &QSerialPort::bytesWritten, this, [this] { Guarded([this] { PortBytesWritten(); }); });
        connect(FTSerial, &QSerialPort::errorOccurred, this,
                [this](QSerialPort::SerialPortError e) { Guarded([this, e] { PortError(e); }); });

        FLineTimer = new QTimer(this);
        FLineTimer->setSingleShot(true);
        connect(FLineTimer, &QTimer::timeout, this, [this] { Guarded([this] { LineReadTimedOut(); }); });
        FBurstTimer = new QTimer(this);
        FBurstTimer->setSingleShot(true);
        connect(FBurstTimer, &QTimer::timeout, this, [this] { Guarded([this] { BurstEnded(); }); });
        FModemTimer = new QTimer(this);
        FModemTimer->setInterval(kModemPollMs);
        connect(FModemTimer, &QTimer::timeout, this, [this] { Guarded([this] { PollModemLines(); }); });

        // Receive options are set before the first open so that the first chunk is assembled
        // correctly.
        ApplyRxOptions();
        if (FConnectedWanted && !FT_STOP && !FOwnerStop)
            OpenStep();
    } catch (...) {
        // -200 marks a failure while setting up the reader itself.
        ReportError(-200, QStringLiteral("Thread exception"));
        Finish();
    }
}

void TDvComThread::ApplyRxOptions()
{
    TDvComRxOptions o;
    o.AutoCR = FSettings.AutoCR;
    o.RxBIN = FSettings.RxBIN;
    o.DoNotAddEnterOnRxEvent = FSettings.DoNotAddEnterOnRxEvent;
    o.CheckDoubleCRend = FSettings.CheckDoubleCRend;
    o.UTF8 = FSettings.UTF8;
    o.Terminator = DvComLineEnd(FSettings.LineEnd);
    o.DoubleCRstring = DvComStringToAnsi(FSettings.DoubleCRstring);
    FRx.SetOptions(o);
}

void TDvComThread::ReportError(int code, const QString& desc)
{
    {
        QMutexLocker lock(&FTCS);
        FTLastError = code;
        FTLastErrorDesc = desc;
    }
    emit ComError(code, desc);
}

void TDvComThread::ReportPortError(const QString& what)
{
    // The error is read before clearError so that the next operation does not see a stale error.
    const int code = DvComErrorCode(FTSerial->error());
    QString text = FTSerial->errorString();
    if (!what.isEmpty())
        text = what + QStringLiteral(": ") + text;
    FTSerial->clearError();
    ReportError(code, text);
}

// Opens the port with the current settings (closing it first when it is open). A failure is
// reported and ends the reader.
bool TDvComThread::OpenStep()
{
    // Works on a copy so the open uses one consistent set of settings.
    const TDvComSettings s = FSettings;
    ClosePort();
    FTSerial->clearError();
    // "abc" or "0" gives 9600 baud.
    int baud = numberOr(s.BaudRate, 9600);
    if (baud <= 0)
        baud = 9600;
    const int bits = numberOr(s.DataBits, 8);

    FTSerial->setPortName(s.ComPort.trimmed());
    if (!FTSerial->open(QIODevice::ReadWrite)) {
        ReportPortError();
        FT_STOP = true;
        PostStopCheck();
        return false;
    }
    // Data bits are checked after the open, so the port is closed again. For example, "9" is
    // reported as 9993, ErrWrongParameter.
    if (bits < 5 || bits > 8) {
        FTSerial->close();
        ReportError(9993, QStringLiteral("%1 data bits: %2").arg(s.DataBits, DvComErrorName(9993)));
        FT_STOP = true;
        PostStopCheck();
        return false;
    }
    // The && chain stops at the first setter that fails, so the reported error is that setter's
    // own. Flow control is always off.
    const bool configured = FTSerial->setBaudRate(baud)
                            && FTSerial->setDataBits(QSerialPort::DataBits(bits))
                            && FTSerial->setParity(toParity(s.ParityBits))
                            && FTSerial->setStopBits(s.StopBits == sbTwoStopBits ? QSerialPort::TwoStop
                                                                                 : QSerialPort::OneStop)
                            && FTSerial->setFlowControl(QSerialPort::NoFlowControl);
    if (!configured) {
        ReportPortError();
        FTSerial->close();
        FT_STOP = true;
        PostStopCheck();
        return false;
    }
    // Stale bytes in the port and in the assembler are dropped before anything new is delivered.
    FTSerial->clear();
    FRx.Clear();
    FLineErrorReported = false;
    // Modem-line support is assumed again on each open and rediscovered by PollModemLines.
    FModemLinesSupported = true;

    // The lines are driven to the inverse of their properties: _RTS/_DTR true release them.
    DriveLine(false, !s.RTS);
    DriveLine(true, !s.DTR);

    FTConnected = true;
    emit PortConnected();
    if (FModemLinesSupported)
        FModemTimer->start();
    // Samples the modem lines at once instead of waiting one poll interval.
    PollModemLines();
    SendNext();
    // Bytes already buffered are handed to the assembler now rather than waiting for the next
    // readyRead.
    if (FTSerial->bytesAvailable() > 0)
        PortReadyRead();
    return true;
}

void TDvComThread::ClosePort()
{
    // Timers stop first so that no line or burst time-out fires against a closed port.
    for (QTimer* t : {FLineTimer, FBurstTimer, FModemTimer})
        if (t)
            t->stop();
    FSending = false;
    FTConnected = false;
    if (!FTSerial)
        return;
    if (FTSerial->isOpen()) {
        FTSerial->clear();
        FTSerial->close();
    }
    FTSerial->clearError();
}

// The port is closed on the reader's own account (time-out, a send that kept failing); the
// reader stays and opens it again when Connected is set again.
void TDvComThread::Disconnect()
{
    ClosePort();
    // Clearing the wish keeps PostPurge and later steps from reopening until Connected is set
    // again.
    FConnectedWanted = false;
    emit PortDisconnected();
}

void TDvComThread::Finish()
{
    {
        QMutexLocker lock(&FStopLock);
        // Shares the once-only guard with PostStopCheck but ends immediately.
        if (FEnding)
            return;
        FEnding = true;
    }
    FinishNow();
}

void TDvComThread::FinishNow()
{
    ClosePort();
    // Deleted on this thread as it ends (their notifiers belong to it).
    for (QObject* o : std::initializer_list<QObject*>{FTSerial, FLineTimer, FBurstTimer, FModemTimer})
        if (o)
            o->deleteLater();
    // Nulled pointers make later queued steps return early, since they all check FTSerial.
    FTSerial = nullptr;
    FLineTimer = FBurstTimer = FModemTimer = nullptr;
    emit PortDisconnected();
    // Ending the event loop stops the thread.
    FThread.quit();
}

void TDvComThread::DriveLine(bool dtr, bool level)
{
    if (!FTSerial || !FTSerial->isOpen())
        return;
    FTSerial->clearError();
    // level is the electrical level; callers pass the inverse of the DTR or RTS property.
    const bool ok = dtr ? FTSerial->setDataTerminalReady(level) : FTSerial->setRequestToSend(level);
    if (ok)
        return;
    const QSerialPort::SerialPortError err = FTSerial->error();
    const QString text = FTSerial->errorString();
    FTSerial->clearError();
    if (err == QSerialPort::UnsupportedOperationError) {
        // A port without modem lines (a pseudo-terminal, some adapters) stays usable for data.
        ReportNoModemLines(err, text);
        return;
    }
    // Other failures are reported with a DTR or RTS prefix, and the port stays open.
    ReportError(DvComErrorCode(err), (dtr ? QStringLiteral("DTR: ") : QStringLiteral("RTS: ")) + text);
}

void TDvComThread::ReportNoModemLines(QSerialPort::SerialPortError err, const QString& text)
{
    // Said once per open; the port goes on carrying data.
    if (FLineErrorReported)
        return;
    // FLineErrorReported is reset by OpenStep, so the notice repeats once after each reopen.
    FLineErrorReported = true;
    ReportError(DvComErrorCode(err), QStringLiteral("Port %1 cannot drive or read its modem lines (DTR/RTS): %2")
                                         .arg(FSettings.ComPort.trimmed(), text));
}

void TDvComThread::PollModemLines()
{
    if (!FTSerial || !FTSerial->isOpen() || !FModemLinesSupported)
        return;
    FTSerial->clearError();
    const QSerialPort::PinoutSignals sig = FTSerial->pinoutSignals();
    // pinoutSignals gives no failure result of its own, so the port error is checked instead.
    const QSerialPort::SerialPortError err = FTSerial->error();
    if (err != QSerialPort::NoError) {
        const QString text = FTSerial->errorString();
        FTSerial->clearError();
        if (err == QSerialPort::UnsupportedOperationError) {
            FModemLinesSupported = false;
            FModemTimer->stop();
            ReportNoModemLines(err, text);
            return;
        }
        // The port's state cannot be read: the device is gone or broken; the reader ends. Said as
        // a failed read says it, whichever of the two notices the loss first.
        ReportError(DvComErrorCode(err), QStringLiteral("Port %1 cannot be read any more (device removed or failed): %2")
                                             .arg(FSettings.ComPort.trimmed(), text));
        FT_STOP = true;
        PostStopCheck();
        return;
    }
    // Indices are 0 CTS, 1 DSR, 2 DCD and 3 RI; a change is emitted only when a line differs from
    // its last known state.
    const bool now[4] = {sig.testFlag(QSerialPort::ClearToSendSignal),
                         sig.testFlag(QSerialPort::DataSetReadySignal),
                         sig.testFlag(QSerialPort::DataCarrierDetectSignal),
                         sig.testFlag(QSerialPort::RingIndicatorSignal)};
    for (int i = 0; i < 4; ++i) {
        if (now[i] != FModem[i]) {
            FModem[i] = now[i];
            emit ModemLineChanged(i, now[i]);
        }
    }
}

void TDvComThread::PortError(QSerialPort::SerialPortError error)
{
    if (!FTSerial || FEnding)
        return;
    if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError) {
        // Once a stop is pending, further read errors are ignored so the loss is reported only
        // once.
        if (FT_STOP)
            return;
        // A failed read carries no reason of its own (the text would be a stale one).
        QString text = QStringLiteral("Port %1 cannot be read any more (device removed or failed)")
                           .arg(FSettings.ComPort.trimmed());
        if (error == QSerialPort::ResourceError)
            text += QStringLiteral(": ") + FTSerial->errorString();
        ReportError(DvComErrorCode(error), text);
        FT_STOP = true;
        PostStopCheck();
    } else if (error == QSerialPort::WriteError && FSending) {
        const int code = DvComErrorCode(error);
        const QString text = FTSerial->errorString();
        // A write error during a send is handled as a queued step, and SendFailed ignores it if
        // the send has already ended.
        Post([this, code, text] { SendFailed(code, text); });
    }
}

// ---- reception ----

void TDvComThread::PortReadyRead()
{
    if (!FTSerial || !FTSerial->isOpen())
        return;
    // Each chunk restarts the relevant timer, so the line or burst wait counts from the last bytes
    // received.
    Deliver(FRx.Feed(FTSerial->readAll()));
    if (FRx.LineModeWithTerminator()) {
        if (FRx.HasPending())
            FLineTimer->start(kLineReadMs); // waits for the rest of the line
        else
            FLineTimer->stop();
    } else if (!FRx.LineMode()) {
        if (FRx.HasPending())
            FBurstTimer->start(kBurstGapMs);
        else
            FBurstTimer->stop();
    }
}

void TDvComThread::LineReadTimedOut()
{
    Deliver(FRx.ReadTimedOut());
    if (FRx.HasPending() && FRx.LineModeWithTerminator())
        FLineTimer->start(kLineReadMs);
}

void TDvComThread::BurstEnded()
{
    Deliver(FRx.BurstEnded());
}

void TDvComThread::Deliver(const QList<QByteArray>& texts)
{
    for (const QByteArray& t : texts) {
        // Unless UseMsgQueuesFromThread is set, a requested stop drops the rest of this batch and
        // triggers the stop check.
        if (!FSettings.UseMsgQueuesFromThread && (FT_STOP || FOwnerStop)) {
            PostStopCheck();
            return;
        }
        emit RxMessage(TMsgObject{t});
    }
}

// ---- sending: one item at a time; an item leaves the queue once it is on the line ----

void TDvComThread::SendNext()
{
    if (FSending || FRetryPending || FEnding || !FTSerial || !FTSerial->isOpen())
        return;
    TDvComSendItem item;
    {
        QMutexLocker lock(&FTCS);
        if (FTSendBuffer.isEmpty())
            return;
        // The head is copied, not removed, so QueueCount still counts it until it is on the line.
        item = FTSendBuffer.first();
    }
    TDvComFrameOptions o;
    o.UseCRC = FSettings.UseCRC;
    o.UseRS485 = FSettings.UseRS485;
    o.UTF8 = FSettings.UTF8;
    o.RS485adr = FSettings.RS485adr;
    const TDvComFrame f = DvComBuildFrame(item.Text, item.GeneralCall, o);
    {
        QMutexLocker lock(&FTCS);
        // Stored for LastFrame under the lock, because the GUI thread reads it.
        FTcrcStr = f.Frame;
    }
    FSending = true;
    FSendingId = item.Id;
    // An empty text without CRC or RS-485 has no bytes, so it completes at once.
    if (f.Bytes.isEmpty()) {
        PortBytesWritten();
        return;
    }
    FTSerial->clearError();
    const qint64 n = FTSerial->write(f.Bytes);
    // A short write counts as a failure; NoError is mapped to WriteError so the code is never 0.
    if (n != f.Bytes.size()) {
        const QSerialPort::SerialPortError err = FTSerial->error();
        const int code = DvComErrorCode(err == QSerialPort::NoError ? QSerialPort::WriteError : err);
        const QString text = FTSerial->errorString();
        FTSerial->clearError();
        SendFailed(code, text);
    }
}

void TDvComThread::PortBytesWritten()
{
    // The item completes only when the port's output buffer is empty.
    if (!FSending || (FTSerial && FTSerial->bytesToWrite() > 0))
        return;
    FSending = false;
    bool removed = false;
    int remaining = 0;
    {
        QMutexLocker lock(&FTCS);
        // The Id check keeps a cleared or reordered queue from losing an item that was never sent.
        if (!FTSendBuffer.isEmpty() && FTSendBuffer.first().Id == FSendingId) {
            FTSendBuffer.removeFirst();
            removed = true;
        }
        remaining = int(FTSendBuffer.size());
    }
    if (removed)
        emit TxProgress(remaining);
    // The next item is queued rather than sent directly, so events already waiting run first.
    if (remaining > 0)
        PostKick();
}

void TDvComThread::SendFailed(int code, const QString& portText)
{
    if (!FSending)
        return;
    FSending = false;
    if (FTSerial && FTSerial->isOpen())
        FTSerial->clear(QSerialPort::Output);
    ReportError(code, DvComSendErrorText(code, portText));
    // Frame errors are retried without limit, others up to three times.
    if (code != 9999 && ++FSendErrors >= 4) {
        FSendErrors = 0;
        ReportError(code, DvComDropErrorText(code, portText));
        {
            QMutexLocker lock(&FTCS);
            if (!FTSendBuffer.isEmpty() && FTSendBuffer.first().Id == FSendingId)
                FTSendBuffer.removeFirst();
        }
        Disconnect();
        return;
    }
    // FRetryPending blocks SendNext, including calls from PostKick, until the retry timer fires
    // after kSendRetryMs.
    FRetryPending = true;
    QTimer::singleShot(kSendRetryMs, this, [this] {
        FRetryPending = false;
        Guarded([this] { SendNext(); });
    });
}
