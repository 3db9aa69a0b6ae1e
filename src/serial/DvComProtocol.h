#pragma once
// The byte-level rules of the serial component, kept apart from the port so they can be tested
// with tables: line ends, send frames (checksum and RS-485 address), the error codes and their
// names, the program's 8-bit code page, and the assembly of received bytes into texts.
#include <QByteArray>
#include <QList>
#include <QSerialPort>
#include <QString>

// ---- code page (the program's 8-bit code page is Windows-1250) ----
// Characters Windows-1250 cannot hold become '?'.
QByteArray DvComStringToAnsi(const QString& value);
QString DvComAnsiToString(const QByteArray& value);
QByteArray DvComUtf8ToAnsi(const QByteArray& value);

// The text a LineEnd setting stands for: every "#CR" becomes a carriage return and every "#LF" a
// line feed, anything else is taken as it is. A setting blank after trimming stands for nothing.
QString DvComLineEndText(const QString& lineEnd);
// The bytes a LineEnd setting stands for: every "#CR" becomes a carriage return and every "#LF" a
// line feed, anything else is taken as it is ("#CR#LF" → CR LF, ";" → ";"). A setting that is
// blank after trimming stands for no line end at all.
QByteArray DvComLineEnd(const QString& lineEnd);

// ---- send frames ----
struct TDvComFrameOptions {
    bool UseCRC = false;
    bool UseRS485 = false;
    bool UTF8 = false;
    QString RS485adr;   // decimal address; anything else (or outside 0..255) means 16
};

struct TDvComFrame {
    QByteArray Frame;   // what GetLine reports: the frame as formed, without the trailing CR
    QByteArray Bytes;   // what goes out on the line
};

// The sum of the text's 16-bit character codes.
qint64 DvComChecksum(const QString& text);
// The RS-485 address byte: 255 for a general call, otherwise RS485adr (16 when not a number).
char DvComRS485Prefix(const QString& rs485adr, bool generalCall);
// One queued text as it is sent.
//  UseCRC:  [addr] "$#" <checksum> "@" <text>  followed by CR, all in the 8-bit code page.
//  plain:   [addr] <text>, the text in UTF-8 when UTF8 is set, otherwise in the 8-bit code page.
TDvComFrame DvComBuildFrame(const QString& text, bool generalCall, const TDvComFrameOptions& options);

// ---- errors ----
// Codes in the serial layer's numbering: operating-system error numbers up to 9990, the serial
// layer's own conditions from 9991 ("ErrAlreadyOwned") to 10003 ("ErrTxFull").
int DvComErrorCode(QSerialPort::SerialPortError error);
// The name of a serial-layer code (9991..10003), empty for any other code.
QString DvComErrorName(int code);
// The text a failed send is reported with: "err - " and the port's text for system errors,
// "<code> - Synaser Eror: <name>" for the serial layer's own codes.
QString DvComSendErrorText(int code, const QString& portText);
// The text of a send item dropped after repeated errors.
QString DvComDropErrorText(int code, const QString& portText);

// ---- reception ----
struct TDvComRxOptions {
    bool AutoCR = true;
    bool RxBIN = false;
    bool DoNotAddEnterOnRxEvent = false;
    bool CheckDoubleCRend = false;
    bool UTF8 = false;
    QByteArray Terminator;      // DvComLineEnd(LineEnd)
    QByteArray DoubleCRstring;  // the marker, in the 8-bit code page
};

// Turns received bytes into the texts the component delivers.
//  - Line mode (AutoCR without RxBIN) with a terminator: one text per line, the line followed by
//    the terminator unless DoNotAddEnterOnRxEvent; a line read that times out gives an empty text.
//    With CheckDoubleCRend the second empty read in a row becomes the DoubleCRstring marker. Then
//    one leading LF is dropped and every pair of CRs becomes one CR; empty texts are not delivered.
//    A line that reaches kMaxLine bytes without its terminator is delivered as it stands (without
//    a terminator added; with UTF8 not inside a character) and the rest of it follows as the next
//    text: a terminal shows what the device sends, and memory stays bounded.
//  - Line mode without a terminator: every chunk is one text (same clean-up).
//  - Raw modes (no AutoCR, or AutoCR with RxBIN): a burst of bytes is one text, ended by a pause;
//    with RxBIN a text that is a lone LF is dropped. A burst is also cut at kMaxBurst bytes so a
//    line that never pauses is still delivered.
class TDvComRxAssembler
{
public:
    static constexpr qsizetype kMaxBurst = 64 * 1024;
    // No device sends a line this long; see the line mode above.
    static constexpr qsizetype kMaxLine = 64 * 1024;

    void SetOptions(const TDvComRxOptions& options)
    {
        FOptions = options;
        FScanned = 0; // another terminator: search the pending bytes again
    }
    const TDvComRxOptions& Options() const { return FOptions; }

    bool LineMode() const { return FOptions.AutoCR && !FOptions.RxBIN; }
    bool LineModeWithTerminator() const { return LineMode() && !FOptions.Terminator.isEmpty(); }

    // Received bytes; returns the texts ready for delivery, in order.
    QList<QByteArray> Feed(const QByteArray& bytes);
    // Line mode: input is pending but no terminator came within the read time.
    QList<QByteArray> ReadTimedOut();
    // Raw modes: the line paused; the burst so far is one text.
    QList<QByteArray> BurstEnded();

    // Bytes received but not delivered yet.
    bool HasPending() const { return !FPending.isEmpty(); }
    void Clear();

private:
    void LineRead(const QByteArray* line, QList<QByteArray>& out, bool whole = true);
    void CutLongLine(QList<QByteArray>& out);
    void RawText(QByteArray text, QList<QByteArray>& out) const;

    TDvComRxOptions FOptions;
    QByteArray FPending;
    qsizetype FScanned = 0; // line mode: no terminator starts before this position of FPending
    int FEmptyReads = 0;
};
