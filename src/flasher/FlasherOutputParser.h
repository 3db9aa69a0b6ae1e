#pragma once
// Reading the flasher's (esptool.py) console output.
//
// The runner hands the output over in chunks, cut wherever the pipe happened to be read. A
// TFlasherOutputParser (one per run) cuts the chunks into lines, keeps an unfinished last line
// until the rest of it arrives, and evaluates every line with the markers the program has always
// used ("Chip is", "MAC:", "Writing at ", "A fatal error occurred:", ...). It also understands the
// 5.x wording of the same facts and tolerates what a terminal-minded flasher adds: lines ended by
// a bare carriage return, the backspaces of the read progress, ANSI colours and in-place progress
// bars. Each chunk gives a TFlasherOutput: the label texts, gauge position, error text, stop request
// and console lines that the window applies as they stand.
#include "ConsoleColors.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <optional>

// One DisplayColoredText call: text, 24-bit colour 0xRRGGBB, line break after it or not.
struct TFlasherConsoleLine {
    QString Text;
    quint32 Color = 0xFFFFFF;
    bool CRLF = false;
    friend bool operator==(const TFlasherConsoleLine&, const TFlasherConsoleLine&) = default;
};

// The general parser serves the chip check, erase, write, activation and restore; the read parser
// serves the backup read.
enum class TFlasherParserKind { General, Read };

// What an error text in LastFlasherError calls for when the operation reports.
enum class TFlasherErrorKind {
    None,            // empty: the operation went well
    SerialException, // "serial exception error": the driver hint (ch340x) and the driver buttons
    FlasherMissing,  // "ERROR! Python or esptool.py not installed!": the Python installer link
    Stopped,         // the user pressed STOP: said plainly, no driver advice
    PermissionDenied,// the port exists but this user may not open it: the dialout hint, no driver advice
    Other            // any other flasher error: "ERROR! " + its head, driver hint
};

// Texts the parsers put into LastFlasherError themselves.
inline constexpr char16_t kFlasherMissingError[] = u"ERROR! Python or esptool.py not installed!";
inline constexpr char16_t kSerialExceptionError[] = u"serial exception error";
// What the system says when this user may not open the port.
inline constexpr char16_t kPermissionDeniedMarker[] = u"Permission denied";
// What a run the user ended with STOP reports instead of any error.
inline constexpr char16_t kFlasherStoppedError[] = u"Operation stopped by the user.";
// Colour of the raw flasher output in the console (grey).
inline constexpr quint32 kRawFlasherOutputColor = ConsoleColor::Grey;

// A flash region the flasher reported written ("Wrote 4080 bytes ... at 0x00000000 ..."), and
// what it said about it afterwards: "Hash of data verified.", nothing (the next region began or
// the run ended first), or a hash mismatch.
enum class TFlashRegionCheck { Verified, NotVerified, Mismatch };
struct TFlashRegion {
    quint32 Address = 0;
    qint64 Size = 0;      // bytes written (uncompressed)
    TFlashRegionCheck Check = TFlashRegionCheck::NotVerified;
    friend bool operator==(const TFlashRegion&, const TFlashRegion&) = default;
};

// What one chunk (or a whole run) of flasher output tells. A field that is not set was not touched;
// a set field is the new value (label caption, hint, gauge position already clamped to 0..100,
// LastFlasherError). Flags are "happened at least once".
struct TFlasherOutput {
    std::optional<QString> EspInfoCaption; // GroupBox5: " ESP Info on serial port: " + port + " "
    std::optional<QString> Chip;           // lbChip
    std::optional<QString> FlashSize;      // lbFlashSize
    std::optional<QString> Features;       // lbFeatures
    std::optional<QString> FeaturesHint;   // lbFeatures' hint: " " + features + " "
    std::optional<QString> Crystal;        // lbCrystal, "26 MHz"
    std::optional<QString> MacAddr;        // lbMacAddr, capitals
    std::optional<QString> FlasherVersion; // "v4.12.0" from the flasher's first line (kept in backup records)
    std::optional<int> GaugePosition;      // DvGauge1 (repaint at once)
    std::optional<QString> LastFlasherError;

    // A MAC line passed the general parser: an armed backup request sets BackupMacFresh, an armed
    // restore request RestoreMacFresh.
    bool MacFresh = false;
    // The handler's answer to the runner: end the flasher now.
    bool Stop = false;
    // The flasher (or its Python) is not installed: show the Python installer link.
    bool FlasherMissing = false;

    // Written regions whose check is settled, in the order the flasher wrote them (general
    // parser only).
    QList<TFlashRegion> Regions;

    // Console writes, in order (the raw output in grey when ConsoleEcho is on).
    QList<TFlasherConsoleLine> Console;

    // How the LastFlasherError set here would be reported (None when it is not set or empty).
    TFlasherErrorKind errorKind() const;
    // Takes over everything later set: later values win, flags add up, console lines append.
    void mergeFrom(const TFlasherOutput& later);
    // Everything but the console lines is equal.
    bool sameFacts(const TFlasherOutput& other) const;
};

class TFlasherOutputParser
{
public:
    // The error text after "A fatal error occurred:" is a few lines (the reason, hints, the
    // troubleshooting address). A flasher that goes on printing after it only adds noise: the text
    // keeps its first kMaxFatalErrorText characters, where the reason is, and the console says once
    // that the rest was left out of the error (the raw output still shows all of it).
    static constexpr qsizetype kMaxFatalErrorText = 8 * 1024;
    // A line still waiting for its end is looked at for a progress figure only while it is this
    // short; no progress line is longer.
    static constexpr qsizetype kLongestProgressLine = 1024;

    explicit TFlasherOutputParser(TFlasherParserKind kind = TFlasherParserKind::General);

    TFlasherParserKind kind() const { return FKind; }

    // One chunk as the runner read it (already decoded). consoleEcho is the program's ConsoleEcho
    // at this moment: the chunk then goes to the console in grey exactly as received (ANSI
    // escape sequences removed). The result's Stop is the handler's answer for this chunk.
    TFlasherOutput feed(QStringView chunk, bool consoleEcho);
    // The flasher has ended: a last line without a line break counts now.
    TFlasherOutput finish();
    // The flasher could not be started at all: the same as the command interpreter's answer that
    // esptool.py is not installed.
    TFlasherOutput flasherNotStarted();

    // Everything the run has told so far (console lines included).
    const TFlasherOutput& total() const { return FTotal; }

private:
    void processLine(QStringView line, QStringView lineEnd, TFlasherOutput& out);
    void evaluateLine(QStringView line, TFlasherOutput& out, int& errorSource);
    void peekProgress(TFlasherOutput& out);
    void refreshFatalError(TFlasherOutput& out);
    void settleRegion(TFlashRegionCheck check, TFlasherOutput& out);
    void appendFatal(QStringView text, TFlasherOutput& out);
    TFlasherOutput done(TFlasherOutput out);

    TFlasherParserKind FKind;
    QString FPending;       // start of a line whose end has not arrived yet
    QString FPendingEscape; // start of an ANSI escape sequence cut by the chunk's end
    bool FCollectingFatal = false;
    QString FFatalText;     // what the flasher printed after "A fatal error occurred:" (bounded)
    bool FFatalFull = false; // FFatalText has reached kMaxFatalErrorText
    bool FFatalFullShown = false; // ... and has been handed over as LastFlasherError
    bool FInErrorBox = false;
    QString FErrorBoxText;
    bool FStopRequested = false;
    std::optional<TFlashRegion> FWrittenRegion; // reported written, its check not yet seen
    TFlasherOutput FTotal;
};

// The split rule of the parsers: the text before the first marker is the result, the text after
// it becomes the new value, both without leading and trailing blanks (the space character only).
// Without the marker the result is the whole value (blanks removed) and the value becomes empty.
QString FlasherSplit(QString& value, QStringView marker);
// Removes leading and trailing space characters (not tabs, not line breaks).
QString FlasherTrimSpaces(QStringView text);
// Removes ANSI escape sequences. An unfinished sequence at the end is left out of the result and
// handed back in *unfinished (when given) so the next chunk can complete it.
QString FlasherStripAnsi(QStringView text, QString* unfinished = nullptr);
// How an operation reports a LastFlasherError text.
TFlasherErrorKind FlasherErrorKind(const QString& lastFlasherError);
// The part of an error that the report shows after "ERROR! ": what comes before
// "For troubleshooting" (the whole text when it does not occur), split as the parsers split.
QString FlasherErrorHead(const QString& lastFlasherError);
// A whole output at once (one chunk, then its end), without console echo.
TFlasherOutput ParseFlasherOutput(TFlasherParserKind kind, QStringView output);
