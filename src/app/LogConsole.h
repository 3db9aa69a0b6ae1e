#pragma once
#include "FramePacer.h"
#include <QPlainTextEdit>
#include <QRgb>

// The log console: black, Consolas 13 px, white text, coloured per character. Appending is
// cheap however long the console grows (plain-text layout, one block per line). The text is
// complete the moment a write returns; painting and scrolling to the last line follow at the
// next screen frame, once for every write made since, so a flood of lines costs one repaint
// per frame instead of one per line.
class TLogConsole : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit TLogConsole(QWidget* parent = nullptr);

    // Appends Text in Color at the end, followed by a line break when CRLF is true; afterwards
    // the insertion colour is white again and the console shows its last line.
    void DisplayColoredText(const QString& Text, QRgb Color, bool CRLF);
    // Appends one whole line in the insertion colour (white), as a line-list append does.
    void AppendLine(const QString& Text);
    // Empties the console; the next write starts at the top.
    void Clear();

    // Scrolls to the last line (with the next frame).
    void ScrollToEnd();

    // Writes the whole console as UTF-8 text, one line per line, to path (atomically: a file that
    // was there stays whole when the write fails). Returns what went wrong, empty on success.
    QString SaveToFile(const QString& path) const;

private:
    void ScrollNow();

    TFramePacer FPacer;
    bool FScrollPending = false;
    void insertAtEnd(const QString& text, QRgb color);
    QTextCharFormat formatFor(QRgb color) const;
};
