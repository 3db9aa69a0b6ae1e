#include "StatusBarPanel.h"
#include "LayoutScale.h"

#include <QMouseEvent>
#include <QRegularExpression>

TStatusBarPanel::TStatusBarPanel(const QString& name, QWidget* parent)
    : QLabel(parent)
{
    setObjectName(name);
    setTextFormat(Qt::PlainText);
    FBlink.setInterval(600);
    connect(&FBlink, &QTimer::timeout, this, [this] {
        FBlinkOn = !FBlinkOn;
        render();
    });
}

void TStatusBarPanel::SetText(const QString& text)
{
    FText = text;
    FHtml = false;
    FBlink.stop();
    render();
}

void TStatusBarPanel::SetHtmlText(const QString& html)
{
    FText = html;
    FHtml = true;
    FBlinkOn = true;
    if (html.contains(QStringLiteral("<blink>"), Qt::CaseInsensitive))
        FBlink.start();
    else
        FBlink.stop();
    render();
}

void TStatusBarPanel::SetButtonLook(bool button, bool dark)
{
    FButton = button;
    FDark = dark;
    setCursor(button ? Qt::PointingHandCursor : Qt::ArrowCursor);
    render();
}

void TStatusBarPanel::render()
{
    // The look is made with the frame and the palette, not a style sheet: a style sheet would
    // give the panel the application's font instead of the window's.
    setFrameShape(FButton ? QFrame::Panel : QFrame::NoFrame);
    setFrameShadow(QFrame::Raised);
    setLineWidth(FButton ? 2 : 0);
    setContentsMargins(FButton ? 6 : 4, 0, FButton ? 6 : 4, 0);
    setAutoFillBackground(FDark);
    QPalette pal = parentWidget() ? parentWidget()->palette() : QPalette();
    if (FDark) {
        pal.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
        pal.setColor(QPalette::WindowText, Qt::white);
        pal.setColor(QPalette::Light, QColor(0x80, 0x80, 0x80));
        pal.setColor(QPalette::Dark, QColor(0x10, 0x10, 0x10));
    }
    setPalette(pal);

    renderText();
    // The status bar grows with the tallest text it shows (the banner's is larger than the font).
    setMinimumHeight(sizeHint().height());
}

void TStatusBarPanel::renderText()
{
    if (!FHtml) {
        setTextFormat(Qt::PlainText);
        setText(FText);
        return;
    }
    // "&&" is the captions' way of writing one ampersand; size="14" is taken as pixels at the
    // design font, and grows with a larger one as the whole window does.
    QString html = FText;
    html.replace(QStringLiteral("&&"), QStringLiteral("&amp;"));
    static const QRegularExpression sizeAttr(QStringLiteral("size=\"(\\d+)\""), QRegularExpression::CaseInsensitiveOption);
    const TLayoutScale scale(font());
    QString sized;
    qsizetype from = 0;
    for (auto it = sizeAttr.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        sized += html.mid(from, m.capturedStart() - from);
        sized += QStringLiteral("style=\"font-size:%1\"").arg(scale.Px(m.captured(1).toInt()));
        from = m.capturedEnd();
    }
    html = sized + html.mid(from);
    static const QRegularExpression blink(QStringLiteral("<blink>(.*)</blink>"),
                                          QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    html.replace(blink, FBlinkOn ? QStringLiteral("\\1") : QStringLiteral("<span style=\"color:transparent\">\\1</span>"));
    setTextFormat(Qt::RichText);
    setText(html);
}

void TStatusBarPanel::mouseReleaseEvent(QMouseEvent* e)
{
    QLabel::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        emit Clicked();
}
