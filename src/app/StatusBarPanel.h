#pragma once
#include <QLabel>
#include <QTimer>

// One panel of the status bar. Keeps the text exactly as it was set (what the program wrote),
// and renders it: plain, or in HTML style where <blink> makes the text blink. A panel can
// look like a button (raised, dark) and reports clicks.
class TStatusBarPanel : public QLabel
{
    Q_OBJECT
public:
    explicit TStatusBarPanel(const QString& name, QWidget* parent = nullptr);

    void SetText(const QString& text);           // plain text
    void SetHtmlText(const QString& html);       // HTML style
    QString Text() const { return FText; }
    bool IsHtml() const { return FHtml; }

    void SetButtonLook(bool button, bool dark);
    bool IsButton() const { return FButton; }

signals:
    void Clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void render();
    void renderText();

    QString FText;
    bool FHtml = false;
    bool FButton = false;
    bool FDark = false;
    bool FBlinkOn = true;
    QTimer FBlink;
};
