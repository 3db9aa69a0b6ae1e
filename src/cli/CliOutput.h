#pragma once
// What `velmo` prints: console lines, progress and the final result, either for a person
// (lines on stdout, coloured only on a terminal without NO_COLOR; a progress bar on stderr only on
// a terminal) or, with --json, as one JSON object per line on stdout and nothing else there.
#include "ProgressEstimate.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>
#include <cstdio>

// The exit status of every command.
enum class TCliExit : int {
    Ok = 0,
    Failed = 1,      // the operation failed
    Usage = 2,       // wrong usage
    NoAnswer = 3,    // the device or module did not answer, or the port cannot be opened
    Refused = 4,     // refused: another MAC, an unsafe or damaged file
    Interrupted = 130
};

struct TCliOutputStyle {
    bool Json = false;
    bool Colour = false;      // ANSI colours in the lines on stdout
    bool ProgressBar = false; // the bar on stderr
    // The style for these streams: colour when stdout is a terminal and NO_COLOR is unset, the
    // bar when stderr is a terminal; neither with JSON.
    static TCliOutputStyle Detect(bool json, FILE* out, FILE* err);
};

class TCliOutput
{
public:
    explicit TCliOutput(TCliOutputStyle style, FILE* out = stdout, FILE* err = stderr);
    ~TCliOutput();

    const TCliOutputStyle& Style() const { return FStyle; }
    bool Json() const { return FStyle.Json; }

    // A console line of an operation (text as the controllers say it, 24-bit colour).
    void Line(const QString& text, quint32 rgb);
    // Progress of a long operation; total 0 when not known. The bar is redrawn at most ten
    // times a second (and always when it reaches the end); JSON gets each new percentage once.
    // Without bytes, done and total are a percentage of 100 and only that is shown.
    void Progress(qint64 done, qint64 total, const QString& what = QString(), bool bytes = true);
    // Ends a bar on show (the next line starts on a line of its own).
    void EndProgress();
    // The final result; fields hold what the operation found. For a person the fields are
    // listed "name: value" after the lines. JSON: {"event":"result","ok":...,"exit":code,...}.
    void Result(TCliExit exit, const QJsonObject& fields);
    // A usage error or a problem before any operation started: stderr for a person, a line
    // event with level "error" for --json.
    void Error(const QString& text);
    // Plain text for a person (help, version), on stdout.
    void Plain(const QString& text);

    // The level a console colour stands for in --json: "error", "warning", "ok" or "info".
    static QString LevelOf(quint32 rgb);
    // "12.5 KiB" style sizes for the bar.
    static QString SizeText(qint64 bytes);
    // The bar's text (without the carriage return) for the work as the estimate has seen it:
    // percent, bytes, rate and time left are the window's own (TProgressEstimate).
    static QString BarText(const TProgressEstimate& estimate, const QString& what, int width, bool bytes = true);

private:
    void emitJson(const QJsonObject& o);
    void writeOut(const QString& text);
    void clearBar();

    TCliOutputStyle FStyle;
    FILE* FOut;
    FILE* FErr;
    TProgressEstimate FEstimate; // of the current progress
    QElapsedTimer FSinceDraw;
    bool FBarShown = false;
    int FLastPercent = -1;
    qint64 FLastTotal = -1;
    QString FLastWhat;
};
