#include "LogConsole.h"
#include "LayoutScale.h"
#include <QSaveFile>
#include <QScrollBar>
#include <QTextBlock>

namespace {
constexpr QRgb kWhite = 0xFFFFFF;

// A carriage return on its own, or before a line feed, is a line break like the line feed.
QString normalisedBreaks(const QString& text)
{
    if (!text.contains(QLatin1Char('\r')))
        return text;
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}
}

TLogConsole::TLogConsole(QWidget* parent)
    : QPlainTextEdit(parent)
    , FPacer(this, [this] { ScrollNow(); })
{
    setObjectName(QStringLiteral("Memo1"));
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    // 13 pixels at the design font; a larger desktop font makes it grow as the window does.
    const TLayoutScale scale(font());
    QFont f;
    f.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Monospace")});
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(scale(13));
    setFont(f);

    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::black);
    p.setColor(QPalette::Text, Qt::white);
    setPalette(p);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: #000000; color: #FFFFFF; }"));
    setCurrentCharFormat(formatFor(kWhite));
}

QTextCharFormat TLogConsole::formatFor(QRgb color) const
{
    QTextCharFormat fmt;
    fmt.setForeground(QColor::fromRgb(color));
    return fmt;
}

void TLogConsole::insertAtEnd(const QString& text, QRgb color)
{
    FPacer.Changed();
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    c.insertText(normalisedBreaks(text), formatFor(color));
}

void TLogConsole::DisplayColoredText(const QString& Text, QRgb Color, bool CRLF)
{
    insertAtEnd(CRLF ? Text + QLatin1Char('\n') : Text, Color);
    // Back to white, so whatever is appended later without a colour is white.
    setCurrentCharFormat(formatFor(kWhite));
    ScrollToEnd();
}

void TLogConsole::AppendLine(const QString& Text)
{
    // A line of its own: start a new line first when the last one is not finished.
    QString line = Text + QLatin1Char('\n');
    const QTextBlock last = document()->lastBlock();
    if (!last.text().isEmpty())
        line.prepend(QLatin1Char('\n'));
    insertAtEnd(line, kWhite);
    ScrollToEnd();
}

void TLogConsole::Clear()
{
    FPacer.Changed();
    clear();
    setCurrentCharFormat(formatFor(kWhite));
}

QString TLogConsole::SaveToFile(const QString& path) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    QString text = toPlainText();
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size())
        return file.errorString();
    if (!file.commit())
        return file.errorString();
    return QString();
}

void TLogConsole::ScrollToEnd()
{
    FScrollPending = true;
    FPacer.Changed();
}

void TLogConsole::ScrollNow()
{
    if (!FScrollPending)
        return;
    FScrollPending = false;
    QTextCursor c = textCursor();
    if (!c.atEnd() || c.hasSelection()) {
        c.movePosition(QTextCursor::End);
        setTextCursor(c);
        // The caret left text of some colour: what follows it is white again.
        setCurrentCharFormat(formatFor(kWhite));
    }
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}
