#include "StatusBarPanel.h"
#include <QMouseEvent>
#include <QRegularExpression>

TStatusBarPanel::TStatusBarPanel(const QString& name, QWidget* parent)
    : QLabel(parent)
{
    setObjectName(name);
    setTextFormat(Qt::PlainText);
    setContentsMargins(4, 0, 4, 0);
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
    QString style = FButton ? QStringLiteral("QLabel { border: 2px outset #808080; border-radius: 3px; padding: 0 6px;")
                            : QStringLiteral("QLabel { border: none; padding: 0 4px;");
    style += FDark ? QStringLiteral(" background: #303030; color: #FFFFFF; }") : QStringLiteral(" }");
    setStyleSheet(style);

    if (!FHtml) {
        setTextFormat(Qt::PlainText);
        setText(FText);
        return;
    }
    // "&&" is the captions' way of writing one ampersand; size="14" is taken as pixels.
    QString html = FText;
    html.replace(QStringLiteral("&&"), QStringLiteral("&amp;"));
    static const QRegularExpression sizeAttr(QStringLiteral("size=\"(\\d+)\""), QRegularExpression::CaseInsensitiveOption);
    html.replace(sizeAttr, QStringLiteral("style=\"font-size:\\1px\""));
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
