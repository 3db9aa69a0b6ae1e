#pragma once
#include <QProgressBar>

// The gauge: a bar between a minimum and a maximum, bar colour #80FF00, with its mouse and click
// events made available. It adds no behaviour of its own.
class TDvGauge : public QProgressBar
{
    Q_OBJECT
public:
    explicit TDvGauge(QWidget* parent = nullptr);

    // Bar and background colours ("#RRGGBB"); the bar is #80FF00 on white unless set.
    void SetColors(const char* bar, const char* background);

signals:
    void Click();
    void MouseDown(Qt::MouseButton button, QPoint pos);
    void MouseUp(Qt::MouseButton button, QPoint pos);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
};
