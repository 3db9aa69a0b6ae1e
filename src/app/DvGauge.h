#pragma once
#include "FramePacer.h"
#include <QProgressBar>

// The gauge: a bar between a minimum and a maximum, bar colour #80FF00, with its mouse and click
// events made available. It adds no behaviour of its own. A new position or range holds at once
// (value() returns it); the bar is drawn with the next screen frame, once however many changes
// came in between, so a transfer that moves it per packet never waits for painting.
class TDvGauge : public QProgressBar
{
    Q_OBJECT
public:
    explicit TDvGauge(QWidget* parent = nullptr);

    // Bar and background colours ("#RRGGBB"); the bar is #80FF00 on white unless set.
    void SetColors(const char* bar, const char* background);

    // These hide QProgressBar's own, which repaint at once on every visible change.
    void setValue(int value);
    void setMinimum(int minimum);
    void setMaximum(int maximum);
    void setRange(int minimum, int maximum);

signals:
    void Click();
    void MouseDown(Qt::MouseButton button, QPoint pos);
    void MouseUp(Qt::MouseButton button, QPoint pos);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    TFramePacer FPacer;
};
