/*
 * Writes a command's output either as one compact JSON object per line on stdout or as text for a
 * person. In text mode, lines get 24-bit colour codes when stdout is a terminal, and a one-line
 * progress bar is drawn on stderr when stderr is a terminal. Detect picks the style once. Text
 * written through writeOut, and text-mode errors, first erase any bar shown so the two do not mix
 * on screen. Progress feeds a shared estimate and redraws at most every 100 ms. EndProgress closes
 * the bar and resets the tracking; Result and the destructor both call it.
 */
#include "CliOutput.h"

#include "ConsoleColors.h"
#include "ShownText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringList>
#include <functional>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

bool isTerminal(FILE* f)
{
    // True only for a stream attached to a terminal; a null stream is not one.
    return f && ::isatty(::fileno(f)) == 1;
}

int terminalWidth(FILE* f)
{
    // The window width, or 80 when the stream is not a terminal or reports 20 columns or fewer.
    struct winsize ws = {};
    if (f && ::ioctl(::fileno(f), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20)
        return ws.ws_col;
    return 80;
}

// A value for a person: text as it is, arrays joined, objects as compact JSON.
QString plainValue(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::String: return v.toString();
    case QJsonValue::Bool: return v.toBool() ? QStringLiteral("yes") : QStringLiteral("no");
    // Whole numbers lose the decimal point: 3.0 prints as "3", 2.5 as "2.5".
    case QJsonValue::Double: {
        const double d = v.toDouble();
        return d == double(qint64(d)) ? QString::number(qint64(d)) : QString::number(d);
    }
    case QJsonValue::Null: return QStringLiteral("-");
    default:
        return QString::fromUtf8(v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                                             : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    }
}

}

TCliOutputStyle TCliOutputStyle::Detect(bool json, FILE* out, FILE* err)
{
    TCliOutputStyle s;
    s.Json = json;
    if (json)
        return s;
    // Colour needs stdout to be a terminal and NO_COLOR to be unset. The two checks together also
    // turn colour off when NO_COLOR is set to an empty value. In JSON mode neither colour nor bar
    // is used.
    s.Colour = isTerminal(out) && qEnvironmentVariableIsEmpty("NO_COLOR") && !qEnvironmentVariableIsSet("NO_COLOR");
    s.ProgressBar = isTerminal(err);
    return s;
}

TCliOutput::TCliOutput(TCliOutputStyle style, FILE* out, FILE* err)
    : FStyle(style)
    , FOut(out)
    , FErr(err)
{
}

TCliOutput::~TCliOutput()
{
    EndProgress();
}

QString TCliOutput::LevelOf(quint32 rgb)
{
    using namespace ConsoleColor;
    switch (rgb) {
    case LightRed:
    case Red:
        return QStringLiteral("error");
    case Orange:
    case Yellow:
    case Gold:
    case Pink:
    case LightPink:
        return QStringLiteral("warning");
    case Green:
        return QStringLiteral("ok");
    // Any other colour is reported as info.
    default:
        return QStringLiteral("info");
    }
}

void TCliOutput::emitJson(const QJsonObject& o)
{
    const QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), FOut);
    // Each object is flushed at once, so a reader of the stream sees events as they happen.
    std::fflush(FOut);
}

void TCliOutput::writeOut(const QString& text)
{
    clearBar();
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), FOut);
    std::fflush(FOut);
}

void TCliOutput::clearBar()
{
    if (!FBarShown)
        return;
    // A carriage return followed by erase-to-end-of-line removes the bar from stderr's current
    // line.
    std::fputs("\r\033[K", FErr);
    std::fflush(FErr);
    FBarShown = false;
}

void TCliOutput::Line(const QString& text, quint32 rgb)
{
    // A line's own line breaks stay (some texts are several lines); anything else that could steer
    // a terminal is written out as an escape.
    QStringList parts = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    // Trailing blank pieces are dropped, so "text\n" gives one line, not two. A text that is only
    // empty still gives one empty line.
    while (parts.size() > 1 && parts.last().isEmpty())
        parts.removeLast();
    if (FStyle.Json) {
        QJsonObject o;
        o.insert(QStringLiteral("event"), QStringLiteral("line"));
        o.insert(QStringLiteral("text"), parts.join(QLatin1Char('\n')));
        o.insert(QStringLiteral("level"), LevelOf(rgb));
        // The colour is also sent as hex: 0x00FF00 becomes "#00ff00".
        o.insert(QStringLiteral("color"), QStringLiteral("#%1").arg(rgb & 0xFFFFFF, 6, 16, QLatin1Char('0')));
        emitJson(o);
        return;
    }
    QString out;
    for (const QString& part : parts) {
        const QString shown = EscapeControlCharacters(part);
        // Each piece gets its own colour code and reset, so the colour ends with its line.
        if (FStyle.Colour)
            out += QStringLiteral("\033[38;2;%1;%2;%3m").arg((rgb >> 16) & 0xFF).arg((rgb >> 8) & 0xFF).arg(rgb & 0xFF)
                   + shown + QStringLiteral("\033[0m\n");
        else
            out += shown + QLatin1Char('\n');
    }
    writeOut(out);
}

QString TCliOutput::SizeText(qint64 bytes)
{
    // 1023 gives "1023 B", 1536 gives "1.5 KiB", and 3145728 gives "3.0 MiB".
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KiB").arg(double(bytes) / 1024, 0, 'f', 1);
    return QStringLiteral("%1 MiB").arg(double(bytes) / (1024 * 1024), 0, 'f', 1);
}

QString TCliOutput::BarText(const TProgressEstimate& estimate, const QString& what, int width, bool bytes)
{
    const qint64 done = estimate.Done();
    const qint64 total = estimate.Total();
    // An unknown percent is drawn as 0.
    const int percent = qMax(0, estimate.Percent());
    QString tail = QStringLiteral(" %1%").arg(percent, 3);
    if (bytes && total > 0)
        tail += QStringLiteral("  %1/%2").arg(SizeText(done), SizeText(total));
    const double perSecond = estimate.Rate();
    if (bytes && perSecond > 0)
        tail += QStringLiteral("  %1/s").arg(SizeText(qint64(perSecond)));
    const qint64 msLeft = estimate.MsLeft();
    if (msLeft > 0)
        tail += QStringLiteral("  %1 left").arg(TProgressEstimate::Duration(msLeft));
    const QString head = what.isEmpty() ? QString() : what + QLatin1Char(' ');
    // The bar fills the width left over by label and tail, with at least 10 cells. Example: width
    // 79, label "upload " (7) and tail "  42%" (5) give cells = 79 - 12 - 3 = 64 and filled = 64 *
    // 42 / 100 = 26.
    const int cells = qMax(10, width - int(head.size() + tail.size()) - 3);
    const int filled = int(qint64(cells) * percent / 100);
    return head + QLatin1Char('[') + QString(filled, QLatin1Char('#')) + QString(cells - filled, QLatin1Char('-'))
           + QLatin1Char(']') + tail;
}

void TCliOutput::Progress(qint64 done, qint64 total, const QString& what, bool bytes)
{
    // Example: 512 of 2048 gives 25. A total of 0 or less gives -1, meaning no percent is known.
    const int percent = total > 0 ? int(int(qBound(qint64(0), done * 100 / total, qint64(100)))) : -1;
    // A change of total or stage, or a percent lower than the last one, counts as new work.
    if (total != FLastTotal || what != FLastWhat || (percent >= 0 && percent < FLastPercent)) {
        // A new stretch of work starts its own clock.
        FEstimate.Start(total);
        FLastPercent = -1;
        FLastTotal = total;
        FLastWhat = what;
    }
    FEstimate.Advance(done);
    if (FStyle.Json) {
        // JSON progress is sent only when the whole percent changes, so there is at most one event
        // per percent.
        if (percent == FLastPercent)
            return;
        FLastPercent = percent;
        QJsonObject o;
        o.insert(QStringLiteral("event"), QStringLiteral("progress"));
        if (!what.isEmpty())
            o.insert(QStringLiteral("stage"), what);
        o.insert(QStringLiteral("percent"), percent);
        if (bytes) {
            o.insert(QStringLiteral("bytes"), done);
            o.insert(QStringLiteral("total"), total);
        }
        emitJson(o);
        return;
    }
    if (!FStyle.ProgressBar)
        return;
    // Redraws are held to one per 100 ms, except the first time 100% is reached, so the finished
    // bar is not skipped.
    const bool end = percent == 100 && FLastPercent != 100;
    if (!end && FSinceDraw.isValid() && FSinceDraw.elapsed() < 100)
        return;
    FLastPercent = percent;
    FSinceDraw.start();
    const QByteArray bar = ("\r" + BarText(FEstimate, what, terminalWidth(FErr) - 1, bytes) + "\033[K").toUtf8();
    std::fwrite(bar.constData(), 1, size_t(bar.size()), FErr);
    std::fflush(FErr);
    FBarShown = true;
}

void TCliOutput::EndProgress()
{
    if (FBarShown) {
        // The newline leaves the last bar on screen. Resetting the total and percent makes the
        // next Progress call start a new estimate.
        std::fputs("\n", FErr);
        std::fflush(FErr);
        FBarShown = false;
    }
    FLastPercent = -1;
    FLastTotal = -1;
    FSinceDraw.invalidate();
}

void TCliOutput::Result(TCliExit exit, const QJsonObject& fields)
{
    EndProgress();
    if (FStyle.Json) {
        QJsonObject o;
        o.insert(QStringLiteral("event"), QStringLiteral("result"));
        o.insert(QStringLiteral("ok"), exit == TCliExit::Ok);
        o.insert(QStringLiteral("exit"), int(exit));
        // Fields are inserted after event, ok and exit, so a field with one of those names
        // replaces it.
        for (auto it = fields.begin(); it != fields.end(); ++it)
            o.insert(it.key(), it.value());
        emitJson(o);
        return;
    }
    // For a person: "name: value", an object's members as "name.member: value", list items
    // indented below their name, a text of several lines continued with an indent.
    QString out;
    // Members come out in the object's key order. Example:
    // {"bootloader":{"page_size":128},"port":"X"} prints "bootloader.page_size: 128" then "port:
    // X". Nested objects recurse, and arrays list one escaped item per line.
    const std::function<void(const QString&, const QJsonValue&)> put = [&](const QString& name, const QJsonValue& v) {
        if (v.isObject()) {
            const QJsonObject o = v.toObject();
            for (auto it = o.begin(); it != o.end(); ++it)
                put(name + QLatin1Char('.') + it.key(), it.value());
            return;
        }
        if (v.isArray()) {
            out += name + QStringLiteral(":\n");
            for (const QJsonValue& item : v.toArray())
                out += QStringLiteral("  ") + EscapeControlCharacters(plainValue(item)) + QLatin1Char('\n');
            return;
        }
        QStringList lines = plainValue(v).split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
        while (lines.size() > 1 && lines.last().trimmed().isEmpty())
            lines.removeLast();
        for (QString& l : lines)
            l = EscapeControlCharacters(l);
        out += name + QStringLiteral(": ") + lines.join(QStringLiteral("\n  ")) + QLatin1Char('\n');
    };
    for (auto it = fields.begin(); it != fields.end(); ++it)
        put(it.key(), it.value());
    // Nothing is written when there are no fields.
    if (!out.isEmpty())
        writeOut(out);
}

void TCliOutput::Error(const QString& text)
{
    // In JSON mode the error becomes an error-level line event on stdout. Otherwise it goes to
    // stderr, prefixed and escaped, after any bar is cleared.
    if (FStyle.Json) {
        Line(text, ConsoleColor::LightRed);
        return;
    }
    clearBar();
    const QByteArray bytes = (QStringLiteral("velmo: ") + EscapeControlCharacters(text) + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), FErr);
    std::fflush(FErr);
}

void TCliOutput::Plain(const QString& text)
{
    // Unlike Line, the text is written unescaped and uncoloured; a newline is added only if it is
    // missing.
    writeOut(text.endsWith(QLatin1Char('\n')) ? text : text + QLatin1Char('\n'));
}
