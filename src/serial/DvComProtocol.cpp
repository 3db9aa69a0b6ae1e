/*
 * Implements the byte-level rules declared in the header. LineEnd settings become terminator
 * bytes, and queued texts become send frames with an optional RS-485 address byte and a
 * character-sum checksum. Serial-port errors map to numeric codes, names and report texts.
 * TDvComRxAssembler turns chunks of received bytes into delivered texts. The assembler keeps
 * pending bytes, a scan position and an empty-read counter between calls to Feed, ReadTimedOut and
 * BurstEnded, so it must be fed in arrival order; SetOptions and Clear reset that state.
 */
#include "DvComProtocol.h"
#include "CodePage.h"

#include <cerrno>

QByteArray DvComStringToAnsi(const QString& value)
{
    return CodePage::StringToAnsi(value);
}

QString DvComAnsiToString(const QByteArray& value)
{
    return CodePage::AnsiToString(value);
}

QByteArray DvComUtf8ToAnsi(const QByteArray& value)
{
    return CodePage::Utf8ToWin1250(value);
}

QString DvComLineEndText(const QString& lineEnd)
{
    if (lineEnd.trimmed().isEmpty())
        return {};
    QString s = lineEnd;
    // "#CR" is replaced before "#LF", so "#CR#LF" gives CR LF. A non-blank setting is not trimmed,
    // so " ;" keeps its leading space.
    s.replace(QLatin1String("#CR"), QLatin1String("\r"));
    s.replace(QLatin1String("#LF"), QLatin1String("\n"));
    return s;
}

QByteArray DvComLineEnd(const QString& lineEnd)
{
    return DvComStringToAnsi(DvComLineEndText(lineEnd));
}

qint64 DvComChecksum(const QString& text)
{
    qint64 sum = 0;
    // Iterating a QString yields UTF-16 code units, so "AB" sums to 65+66 = 131, and a character
    // outside the basic plane counts as its two surrogates.
    for (const QChar c : text)
        sum += c.unicode();
    return sum;
}

char DvComRS485Prefix(const QString& rs485adr, bool generalCall)
{
    // A general call ignores the configured address entirely.
    if (generalCall)
        return char(0xFF);
    bool ok = false;
    const int adr = rs485adr.trimmed().toInt(&ok);
    // An address byte can only hold 0..255; anything else falls back like a non-number.
    if (!ok || adr < 0 || adr > 255)
        return char(16);
    return char(adr);
}

TDvComFrame DvComBuildFrame(const QString& text, bool generalCall, const TDvComFrameOptions& options)
{
    QByteArray prefix;
    if (options.UseRS485)
        prefix.append(DvComRS485Prefix(options.RS485adr, generalCall));
    TDvComFrame f;
    if (options.UseCRC) {
        // For "AB" the frame is "$#131@AB". Only Bytes gets the CR, and UTF8 is ignored in this
        // mode.
        f.Frame = prefix + "$#" + QByteArray::number(DvComChecksum(text)) + '@' + DvComStringToAnsi(text);
        f.Bytes = f.Frame + '\r';
    } else {
        f.Frame = prefix + DvComStringToAnsi(text);
        // Frame stays in the 8-bit code page even when the bytes on the line are UTF-8.
        f.Bytes = prefix + (options.UTF8 ? text.toUtf8() : DvComStringToAnsi(text));
    }
    return f;
}

int DvComErrorCode(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::NoError: return 0;
    case QSerialPort::DeviceNotFoundError: return ENOENT;
    case QSerialPort::PermissionError: return EACCES;
    case QSerialPort::OpenError: return 9992;          // ErrAlreadyInUse
    case QSerialPort::NotOpenError: return 9994;       // ErrPortNotOpen
    case QSerialPort::WriteError: return EIO;
    case QSerialPort::ReadError: return EIO;
    case QSerialPort::ResourceError: return ENODEV;
    case QSerialPort::UnsupportedOperationError: return ENOTTY;
    case QSerialPort::TimeoutError: return 9997;       // ErrTimeout
    case QSerialPort::UnknownError: break;
    }
    return -1;
}

QString DvComErrorName(int code)
{
    static const char* const names[] = {
        "ErrAlreadyOwned", "ErrAlreadyInUse", "ErrWrongParameter", "ErrPortNotOpen",
        "ErrNoDeviceAnswer", "ErrMaxBuffer", "ErrTimeout", "ErrNotRead", "ErrFrame",
        "ErrOverrun", "ErrRxOver", "ErrRxParity", "ErrTxFull"};
    // The range check keeps the index inside the 13 names; for example, 9997 gives names[6],
    // "ErrTimeout".
    if (code < 9991 || code > 10003)
        return {};
    return QString::fromLatin1(names[code - 9991]);
}

QString DvComSendErrorText(int code, const QString& portText)
{
    if (code >= 9991 && code <= 10003)
        return QString::number(code) + QStringLiteral(" - Synaser Eror: ") + DvComErrorName(code);
    return QStringLiteral("err - ") + portText;
}

QString DvComDropErrorText(int code, const QString& portText)
{
    // Every code above 9991 gets the same fixed text; 9991 and all lower codes get the port's own
    // text.
    if (code > 9991)
        return QStringLiteral("999 - Synaser ErrFrame");
    return QStringLiteral("err - ") + portText;
}

// ---- reception ----

void TDvComRxAssembler::Clear()
{
    FPending.clear();
    FScanned = 0;
    FEmptyReads = 0;
}

QList<QByteArray> TDvComRxAssembler::Feed(const QByteArray& bytes)
{
    QList<QByteArray> out;
    if (bytes.isEmpty())
        return out;
    if (!LineMode()) {
        FPending += bytes;
        // Raw bytes accumulate until a pause; a burst that reaches kMaxBurst is delivered whole at
        // once.
        if (FPending.size() >= kMaxBurst) {
            RawText(FPending, out);
            FPending.clear();
        }
        return out;
    }
    if (FOptions.Terminator.isEmpty()) {
        // Without a terminator nothing stays pending, and each chunk goes straight through the
        // line clean-up.
        LineRead(&bytes, out);
        return out;
    }
    FPending += bytes;
    const QByteArray& term = FOptions.Terminator;
    // The search goes on where the last one stopped (a terminator split between chunks included).
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = FPending.indexOf(term, qMax(from, FScanned));
        if (at < 0)
            break;
        const QByteArray line = FPending.mid(from, at - from);
        LineRead(&line, out);
        from = at + term.size();
    }
    FPending.remove(0, from);
    // FScanned backs off by the terminator length minus one so a terminator split across chunks is
    // still found. With "\r\n" and pending "ab\r", FScanned becomes 2, and when "\ncd" arrives the
    // search finds the terminator at 2.
    FScanned = qMax(qsizetype(0), FPending.size() - term.size() + 1);
    if (FPending.size() >= kMaxLine)
        CutLongLine(out);
    return out;
}

void TDvComRxAssembler::CutLongLine(QList<QByteArray>& out)
{
    while (FPending.size() >= kMaxLine) {
        // Everything before FScanned is certainly no part of a terminator.
        qsizetype n = qMin(FScanned, kMaxLine);
        if (FOptions.UTF8) {
            // Do not cut a character in two: step back over continuation bytes to the lead byte.
            qsizetype back = n;
            // Steps back over at most three UTF-8 continuation bytes (10xxxxxx) so a multi-byte
            // character moves whole into the next part.
            while (back > 0 && back < FPending.size() && n - back < 4 && (uchar(FPending.at(back)) & 0xC0) == 0x80)
                --back;
            // If no lead byte is found within three steps, the cut stays at n.
            if (back > 0 && n - back < 4)
                n = back;
        }
        // With FScanned at 0 nothing can be cut safely, so the long line stays pending.
        if (n <= 0)
            return;
        const QByteArray part = FPending.left(n);
        FPending.remove(0, n);
        FScanned -= n;
        // whole=false delivers the part without an added terminator.
        LineRead(&part, out, false);
    }
}

QList<QByteArray> TDvComRxAssembler::ReadTimedOut()
{
    QList<QByteArray> out;
    if (LineModeWithTerminator())
        LineRead(nullptr, out);
    return out;
}

QList<QByteArray> TDvComRxAssembler::BurstEnded()
{
    QList<QByteArray> out;
    if (!LineMode() && !FPending.isEmpty())
        RawText(FPending, out);
    if (!LineMode())
        FPending.clear();
    return out;
}

void TDvComRxAssembler::RawText(QByteArray text, QList<QByteArray>& out) const
{
    if (FOptions.AutoCR && FOptions.RxBIN && text == "\n")
        return;
    if (!text.isEmpty())
        out.append(text);
}

// One line read: line is null when the read timed out.
void TDvComRxAssembler::LineRead(const QByteArray* line, QList<QByteArray>& out, bool whole)
{
    QByteArray text;
    if (line) {
        // Conversion to the 8-bit code page happens only in terminator mode; chunks without a
        // terminator pass unchanged.
        text = FOptions.UTF8 && !FOptions.Terminator.isEmpty() ? DvComUtf8ToAnsi(*line) : *line;
        if (whole && !FOptions.DoNotAddEnterOnRxEvent)
            text += FOptions.Terminator;
    }
    if (FOptions.CheckDoubleCRend) {
        if (!text.isEmpty()) {
            FEmptyReads = 0;
        } else {
            // The counter is capped at 3, so only the second empty read in a row yields the
            // marker. For example, empty, empty gives the marker, and a third empty read gives
            // nothing until a non-empty text resets the count.
            if (FEmptyReads < 3)
                ++FEmptyReads;
            if (FEmptyReads == 2)
                text = FOptions.DoubleCRstring;
        }
    }
    // With terminator "\r" and a device sending CR LF, the next line starts with the LF, which is
    // dropped here.
    if (text.startsWith('\n'))
        text.remove(0, 1);
    // Replacement does not overlap, so "\r\r\r" becomes "\r\r".
    text.replace("\r\r", "\r");
    if (!text.isEmpty())
        out.append(text);
}
