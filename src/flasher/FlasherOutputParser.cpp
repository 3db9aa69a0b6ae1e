#include "FlasherOutputParser.h"
#include <QRegularExpression>
#include <limits>
#include <utility>

namespace {

constexpr QChar kCR = u'\r';
constexpr QChar kLF = u'\n';
constexpr QChar kBS = u'\b';
constexpr QChar kEsc = u'\x1b';

// Lines end with CR LF (Windows), LF, a bare CR (progress redrawn on a terminal) or a run of
// backspaces (the read progress of 4.x rubs its own text out before printing the next figure).
bool isLineEnd(QChar c)
{
    return c == kCR || c == kLF || c == kBS;
}

// The in-place progress bar of 5.x: "... [=====>    ]  42.5% 1234/5678 bytes... ".
const QRegularExpression& progressBar()
{
    static thread_local const QRegularExpression re(QStringLiteral(R"(\[[ =>]*\]\s*(\d{1,3})(?:\.\d+)?%)"));
    return re;
}

// An exception's last traceback line ("ValueError: ...") or a plain usage complaint ("Error: ...").
const QRegularExpression& pythonErrorLine()
{
    static thread_local const QRegularExpression re(QStringLiteral(R"(^\s*(?:[A-Za-z_][A-Za-z0-9_.]*)?Error: (.*)$)"));
    return re;
}

// "/usr/bin/env: 'python3': No such file or directory": the script's interpreter is missing.
const QRegularExpression& interpreterMissingLine()
{
    static thread_local const QRegularExpression re(QStringLiteral(R"(^(?:\S*/)?env: .*: No such file or directory)"));
    return re;
}

// "Wrote 4080 bytes (2936 compressed) at 0x00000000 in 0.1 seconds ..." (4.x and 5.x, with or
// without compression).
const QRegularExpression& wroteLine()
{
    static thread_local const QRegularExpression re(
        QStringLiteral(R"(Wrote (\d{1,12}) bytes (?:\(\d+ compressed\) )?at 0x([0-9A-Fa-f]{1,8}) in )"));
    return re;
}

// What the flasher prints instead of "Hash of data verified." when the region read back differs
// from the file: the two MD5 sums (4.x "File  md5:", 5.x "Input MD5:") and the fatal error.
bool isHashMismatchLine(QStringView line)
{
    return line.contains(u"File  md5:") || line.contains(u"Input MD5:")
           || line.contains(u"MD5 of file does not match data in flash!")
           || line.contains(u"Write failed, the written flash region is empty.");
}

// The command interpreter's (or the script's own) answer when the flasher cannot run at all.
bool isFlasherMissingLine(QStringView line)
{
    return line.contains(u"'esptool.py' is not recognized")       // cmd.exe
           || line.contains(u"esptool.py: not found")              // sh
           || line.contains(u"esptool.py: command not found")      // bash
           || interpreterMissingLine().match(line).hasMatch()  // no Python
           || line.contains(u"No module named 'esptool'")          // Python without the flasher
           || line.contains(u"No module named 'serial'") || line.contains(u"Pyserial is not installed");
}

bool hasErrorMarker(QStringView line)
{
    return line.contains(u"Exception:") || line.contains(u"serial exception error")
           || line.contains(u"A fatal error occurred:") || line.contains(u"error:")
           || pythonErrorLine().match(line).hasMatch() || isFlasherMissingLine(line);
}

// The gauge position of a percentage text: a decimal integer, anything else counts as 177;
// the gauge keeps its position within 0..100.
int gaugeFromText(const QString& text)
{
    static thread_local const QRegularExpression decimal(QStringLiteral(R"(^[+-]?\d+$)"));
    qint64 value = 177;
    if (decimal.match(text).hasMatch()) {
        bool ok = false;
        value = text.toLongLong(&ok);
        if (!ok) // too many digits for any integer: far beyond the range either way
            value = text.startsWith(u'-') ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    }
    return int(qBound(qint64(0), value, qint64(100)));
}

// "(" ... "%)" as the 4.x flasher prints its percentages, split as the parsers split.
int gaugeFromParentheses(QStringView line)
{
    QString value = line.toString();
    FlasherSplit(value, u"(");
    return gaugeFromText(FlasherSplit(value, u"%)"));
}

bool hasWholeParenthesesPercentage(QStringView text)
{
    const qsizetype open = text.indexOf(u'(');
    return open >= 0 && text.indexOf(u"%)", open + 1) >= 0;
}

// Percent of a 5.x progress bar, rounded down so that 100 means finished.
std::optional<int> gaugeFromBar(QStringView line)
{
    const QRegularExpressionMatch m = progressBar().match(line);
    if (!m.hasMatch())
        return std::nullopt;
    return qBound(0, m.capturedView(1).toInt(), 100);
}

QString boxInnerText(QStringView line)
{
    QStringView t = line.trimmed();
    if (t.startsWith(u'│') || t.startsWith(u'|'))
        t = t.mid(1);
    if (t.endsWith(u'│') || t.endsWith(u'|'))
        t.chop(1);
    return t.trimmed().toString();
}

} // namespace

QString FlasherTrimSpaces(QStringView text)
{
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && text[b] == u' ')
        ++b;
    while (e > b && text[e - 1] == u' ')
        --e;
    return text.sliced(b, e - b).toString();
}

QString FlasherSplit(QString& value, QStringView marker)
{
    const qsizetype at = value.indexOf(marker);
    if (at < 0) {
        QString result = FlasherTrimSpaces(value);
        value.clear();
        return result;
    }
    QString result = FlasherTrimSpaces(QStringView(value).first(at));
    value = FlasherTrimSpaces(QStringView(value).sliced(at + marker.size()));
    return result;
}

QString FlasherStripAnsi(QStringView text, QString* unfinished)
{
    // An unfinished sequence longer than this is no escape sequence worth waiting for.
    constexpr qsizetype kLongestHeldBack = 64;
    QString out;
    out.reserve(text.size());
    if (unfinished)
        unfinished->clear();
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (text[i] != kEsc) {
            out += text[i++];
            continue;
        }
        qsizetype j = i + 1;
        bool complete = false;
        if (j < n && text[j] == u'[') { // CSI: parameters, intermediates, one final byte
            ++j;
            while (j < n && text[j].unicode() >= 0x30 && text[j].unicode() <= 0x3F)
                ++j;
            while (j < n && text[j].unicode() >= 0x20 && text[j].unicode() <= 0x2F)
                ++j;
            if (j < n) {
                complete = true;
                if (text[j].unicode() >= 0x40 && text[j].unicode() <= 0x7E)
                    ++j;
            }
        } else if (j < n && text[j] == u']') { // OSC: ends with BEL or ESC backslash
            for (qsizetype k = j + 1; k < n; ++k) {
                if (text[k] == u'\a') {
                    j = k + 1;
                    complete = true;
                    break;
                }
                if (text[k] == kEsc && k + 1 < n && text[k + 1] == u'\\') {
                    j = k + 2;
                    complete = true;
                    break;
                }
            }
        } else if (j < n) { // two-character sequence
            ++j;
            complete = true;
        }
        if (!complete) {
            if (unfinished && n - i <= kLongestHeldBack)
                *unfinished = text.sliced(i).toString();
            break;
        }
        i = j;
    }
    return out;
}

TFlasherErrorKind FlasherErrorKind(const QString& lastFlasherError)
{
    if (lastFlasherError.isEmpty())
        return TFlasherErrorKind::None;
    if (lastFlasherError == QStringView(kSerialExceptionError))
        return TFlasherErrorKind::SerialException;
    if (lastFlasherError == QStringView(kFlasherMissingError))
        return TFlasherErrorKind::FlasherMissing;
    if (lastFlasherError == QStringView(kFlasherStoppedError))
        return TFlasherErrorKind::Stopped;
    if (lastFlasherError.contains(QStringView(kPermissionDeniedMarker)))
        return TFlasherErrorKind::PermissionDenied;
    return TFlasherErrorKind::Other;
}

QString FlasherErrorHead(const QString& lastFlasherError)
{
    QString value = lastFlasherError;
    return FlasherSplit(value, u"For troubleshooting");
}

TFlasherOutput ParseFlasherOutput(TFlasherParserKind kind, QStringView output)
{
    TFlasherOutputParser parser(kind);
    parser.feed(output, false);
    parser.finish();
    return parser.total();
}

TFlasherErrorKind TFlasherOutput::errorKind() const
{
    return LastFlasherError ? FlasherErrorKind(*LastFlasherError) : TFlasherErrorKind::None;
}

void TFlasherOutput::mergeFrom(const TFlasherOutput& later)
{
    auto take = [](auto& mine, const auto& theirs) {
        if (theirs)
            mine = theirs;
    };
    take(EspInfoCaption, later.EspInfoCaption);
    take(Chip, later.Chip);
    take(FlashSize, later.FlashSize);
    take(Features, later.Features);
    take(FeaturesHint, later.FeaturesHint);
    take(Crystal, later.Crystal);
    take(MacAddr, later.MacAddr);
    take(FlasherVersion, later.FlasherVersion);
    take(GaugePosition, later.GaugePosition);
    take(LastFlasherError, later.LastFlasherError);
    Regions += later.Regions;
    MacFresh = MacFresh || later.MacFresh;
    Stop = Stop || later.Stop;
    FlasherMissing = FlasherMissing || later.FlasherMissing;
    Console += later.Console;
}

bool TFlasherOutput::sameFacts(const TFlasherOutput& o) const
{
    return EspInfoCaption == o.EspInfoCaption && Chip == o.Chip && FlashSize == o.FlashSize
           && Features == o.Features && FeaturesHint == o.FeaturesHint && Crystal == o.Crystal
           && MacAddr == o.MacAddr && FlasherVersion == o.FlasherVersion && GaugePosition == o.GaugePosition
           && LastFlasherError == o.LastFlasherError && Regions == o.Regions && MacFresh == o.MacFresh && Stop == o.Stop
           && FlasherMissing == o.FlasherMissing;
}

TFlasherOutputParser::TFlasherOutputParser(TFlasherParserKind kind)
    : FKind(kind)
{
}

TFlasherOutput TFlasherOutputParser::feed(QStringView chunk, bool consoleEcho)
{
    TFlasherOutput out;
    const QString text = FlasherStripAnsi(QString(FPendingEscape + chunk.toString()), &FPendingEscape);
    if (consoleEcho && !text.isEmpty())
        out.Console.append({text, kRawFlasherOutputColor, false});

    // What is pending holds no line end: the search starts with the new text.
    qsizetype i = FPending.size();
    FPending += text;
    const QStringView buffer(FPending);
    qsizetype lineStart = 0;
    while (i < buffer.size()) {
        if (!isLineEnd(buffer[i])) {
            ++i;
            continue;
        }
        qsizetype endStop = i;
        while (endStop < buffer.size() && isLineEnd(buffer[endStop]))
            ++endStop;
        processLine(buffer.sliced(lineStart, i - lineStart), buffer.sliced(i, endStop - i), out);
        lineStart = i = endStop;
    }
    FPending.remove(0, lineStart);
    // Output that never ends its line is taken as a line once it gets this long.
    constexpr qsizetype kLongestLine = 64 * 1024;
    if (FPending.size() > kLongestLine) {
        const QString line = std::exchange(FPending, QString());
        processLine(line, {}, out);
    }

    peekProgress(out);
    refreshFatalError(out);
    return done(std::move(out));
}

TFlasherOutput TFlasherOutputParser::finish()
{
    TFlasherOutput out;
    FPendingEscape.clear();
    if (!FPending.isEmpty()) {
        const QString last = std::exchange(FPending, QString());
        processLine(last, {}, out);
    }
    // A region whose check never came was not verified.
    settleRegion(TFlashRegionCheck::NotVerified, out);
    refreshFatalError(out);
    return done(std::move(out));
}

void TFlasherOutputParser::settleRegion(TFlashRegionCheck check, TFlasherOutput& out)
{
    if (!FWrittenRegion)
        return;
    FWrittenRegion->Check = check;
    out.Regions.append(*FWrittenRegion);
    FWrittenRegion.reset();
}

TFlasherOutput TFlasherOutputParser::flasherNotStarted()
{
    TFlasherOutput out;
    out.LastFlasherError = QString::fromUtf16(kFlasherMissingError);
    out.FlasherMissing = true;
    out.Stop = true;
    FStopRequested = true;
    return done(std::move(out));
}

TFlasherOutput TFlasherOutputParser::done(TFlasherOutput out)
{
    FTotal.mergeFrom(out);
    return out;
}

void TFlasherOutputParser::processLine(QStringView line, QStringView lineEnd, TFlasherOutput& out)
{
    // After "A fatal error occurred:" the flasher prints only the rest of that error (pyserial's
    // reason, hints, the troubleshooting address) and ends: all of it belongs to the error text.
    if (FCollectingFatal) {
        appendFatal(line, out);
        appendFatal(lineEnd, out);
        return;
    }

    // 5.x usage errors come in a drawn box titled "Error"; its inner lines are the complaint.
    const QStringView trimmed = line.trimmed();
    if (FInErrorBox) {
        if (trimmed.startsWith(u'│') || trimmed.startsWith(u'|')) {
            const QString inner = boxInnerText(trimmed);
            if (!inner.isEmpty())
                FErrorBoxText += (FErrorBoxText.isEmpty() ? QString() : QStringLiteral(" ")) + inner;
            out.LastFlasherError = FErrorBoxText;
            return;
        }
        FInErrorBox = false;
        if (trimmed.startsWith(u'╰') || trimmed.startsWith(u'+'))
            return;
    }
    if ((trimmed.startsWith(u'╭') || trimmed.startsWith(u"+-")) && trimmed.contains(u" Error ")) {
        FInErrorBox = true;
        FErrorBoxText.clear();
        return;
    }

    int errorSource = 0;
    evaluateLine(line, out, errorSource);
    if (errorSource == 3) {
        FCollectingFatal = true;
        const qsizetype at = line.indexOf(u"occurred:");
        FFatalText.clear();
        FFatalFull = FFatalFullShown = false;
        appendFatal(line.sliced(at + 9), out);
        appendFatal(lineEnd, out);
    }
}

void TFlasherOutputParser::appendFatal(QStringView text, TFlasherOutput& out)
{
    if (FFatalFull || text.isEmpty())
        return;
    const qsizetype room = kMaxFatalErrorText - FFatalText.size();
    FFatalText += text.first(qMin(room, text.size()));
    if (text.size() >= room) {
        FFatalFull = true;
        out.Console.append({QStringLiteral("The flasher's error text is longer than %1 characters; the rest is left out of it.")
                                .arg(kMaxFatalErrorText),
                            ConsoleColor::Silver, true});
    }
}

// The markers, in the order in which they act: a later error test overrides an earlier one.
void TFlasherOutputParser::evaluateLine(QStringView line, TFlasherOutput& out, int& errorSource)
{
    const bool general = FKind == TFlasherParserKind::General;
    auto setError = [&](const QString& text, int source) {
        out.LastFlasherError = text;
        errorSource = source;
    };
    QString v;

    if (line.contains(u"Exception:")) {
        v = line.toString();
        FlasherSplit(v, u"Exception:");
        setError(FlasherSplit(v, u"\r"), 1);
        if (!general) { // a failing read would otherwise go on forever
            out.Stop = true;
            FStopRequested = true;
        }
    }
    if (line.contains(u"serial exception error"))
        setError(QString::fromUtf16(kSerialExceptionError), 2);
    if (line.contains(u"A fatal error occurred:")) {
        v = line.toString();
        FlasherSplit(v, u"occurred:");
        setError(v, 3);
    }
    if (line.contains(u"error:")) {
        v = line.toString();
        FlasherSplit(v, u"error:");
        setError(FlasherSplit(v, u"\r"), 4);
    }
    if (errorSource == 0) {
        // Uncaught exceptions (5.x's traceback for a bad baud rate) and plain usage errors.
        const QRegularExpressionMatch m = pythonErrorLine().match(line);
        if (m.hasMatch())
            setError(FlasherTrimSpaces(m.capturedView(1)), 5);
    }

    if (line.contains(u"Serial port ")) {
        v = line.toString();
        FlasherSplit(v, u"Serial port ");
        QString port = FlasherSplit(v, u"\r");
        if (port.endsWith(u':')) // 5.x: "Serial port COM3:"
            port.chop(1);
        out.EspInfoCaption = QStringLiteral(" ESP Info on serial port: ") + port + QStringLiteral(" ");
    }
    // "esptool.py v4.12.0" (4.x), "esptool v5.3.1" (5.x)
    for (QStringView head : {QStringView(u"esptool.py v"), QStringView(u"esptool v")}) {
        if (line.startsWith(head)) {
            const QStringView rest = line.sliced(head.size() - 1);
            qsizetype end = 0;
            while (end < rest.size() && !rest[end].isSpace())
                ++end;
            out.FlasherVersion = rest.first(end).toString();
            break;
        }
    }
    if (line.contains(u"Chip is")) {
        v = line.toString();
        FlasherSplit(v, u"is");
        out.Chip = FlasherSplit(v, u"\r");
    } else if (line.contains(u"Chip type:")) {
        v = line.toString();
        FlasherSplit(v, u"Chip type:");
        out.Chip = FlasherSplit(v, u"\r");
    }
    if (general && line.contains(u"Detected flash size:")) {
        v = line.toString();
        FlasherSplit(v, u"size:");
        out.FlashSize = FlasherSplit(v, u"\r");
    }
    if (line.contains(u"Features:")) {
        v = line.toString();
        FlasherSplit(v, u"Features:");
        const QString features = FlasherSplit(v, u"\r");
        out.Features = features;
        if (general)
            out.FeaturesHint = QStringLiteral(" ") + features + QStringLiteral(" ");
    }
    if (line.contains(u"Crystal is") || line.contains(u"Crystal frequency:")) {
        v = line.toString();
        FlasherSplit(v, line.contains(u"Crystal is") ? QStringView(u"Crystal is") : QStringView(u"Crystal frequency:"));
        out.Crystal = FlasherSplit(v, u"MHz") + QStringLiteral(" MHz");
    }
    if (line.contains(u"MAC:")) {
        v = line.toString();
        FlasherSplit(v, u"MAC:");
        out.MacAddr = FlasherSplit(v, u"\r").toUpper();
        if (general)
            out.MacFresh = true;
    }

    // A line that reports a failure never moves the gauge: "(received 8 bytes)" is no percentage.
    if (errorSource == 0 && !FStopRequested) {
        if (general) {
            if (line.contains(u"Writing at ")) {
                const std::optional<int> bar = gaugeFromBar(line);
                out.GaugePosition = bar ? *bar : gaugeFromParentheses(line);
            }
        } else {
            const std::optional<int> bar = line.contains(u"Reading from ") ? gaugeFromBar(line) : std::nullopt;
            if (bar)
                out.GaugePosition = *bar;
            else if (line.contains(u" ("))
                out.GaugePosition = gaugeFromParentheses(line);
        }
    }

    // What the flasher says about each region it wrote.
    if (general) {
        if (isHashMismatchLine(line)) {
            settleRegion(TFlashRegionCheck::Mismatch, out);
        } else if (line.contains(u"Hash of data verified.")) {
            settleRegion(TFlashRegionCheck::Verified, out);
        } else if (line.contains(u"Wrote ")) {
            const QRegularExpressionMatch m = wroteLine().match(line);
            if (m.hasMatch()) {
                // the next region began: the one before it was left without its check
                settleRegion(TFlashRegionCheck::NotVerified, out);
                FWrittenRegion = TFlashRegion{m.capturedView(2).toUInt(nullptr, 16), m.capturedView(1).toLongLong(),
                                              TFlashRegionCheck::NotVerified};
            }
        }
    }

    if (general && isFlasherMissingLine(line)) {
        setError(QString::fromUtf16(kFlasherMissingError), 12);
        out.Stop = true;
        out.FlasherMissing = true;
        FStopRequested = true;
    }
}

// A progress figure that is complete although its line has not ended yet (a terminator-less
// in-place redraw) moves the gauge now rather than with the next redraw.
void TFlasherOutputParser::peekProgress(TFlasherOutput& out)
{
    if (FPending.isEmpty() || FPending.size() > kLongestProgressLine || FCollectingFatal || FInErrorBox
        || FStopRequested || hasErrorMarker(FPending))
        return;
    const QStringView tail(FPending);
    if (FKind == TFlasherParserKind::General) {
        if (!tail.contains(u"Writing at "))
            return;
        if (const std::optional<int> bar = gaugeFromBar(tail))
            out.GaugePosition = *bar;
        else if (hasWholeParenthesesPercentage(tail))
            out.GaugePosition = gaugeFromParentheses(tail);
    } else {
        const std::optional<int> bar = tail.contains(u"Reading from ") ? gaugeFromBar(tail) : std::nullopt;
        if (bar)
            out.GaugePosition = *bar;
        else if (tail.contains(u" (") && hasWholeParenthesesPercentage(tail))
            out.GaugePosition = gaugeFromParentheses(tail);
    }
}

void TFlasherOutputParser::refreshFatalError(TFlasherOutput& out)
{
    if (!FCollectingFatal)
        return;
    // Once the text is full nothing can change it; otherwise it is handed over only when it changed.
    if (FFatalFull && FFatalFullShown && !out.LastFlasherError)
        return;
    QString text = FFatalText;
    if (!FFatalFull)
        text += QStringView(FPending).first(qMin(FPending.size(), kMaxFatalErrorText - FFatalText.size()));
    text = FlasherTrimSpaces(text);
    if (FTotal.LastFlasherError != text || out.LastFlasherError)
        out.LastFlasherError = text;
    FFatalFullShown = FFatalFull;
}
