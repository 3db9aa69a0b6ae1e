#include "DvGauge.h"
#include <QMouseEvent>

TDvGauge::TDvGauge(QWidget* parent)
    : QProgressBar(parent)
    , FPacer(this)
{
    setRange(0, 100);
    setValue(0);
    setTextVisible(false);
    SetColors("#80FF00", "#FFFFFF");
}

void TDvGauge::SetColors(const char* bar, const char* background)
{
    setStyleSheet(QStringLiteral("QProgressBar { border: 1px solid #808080; background: %1; }"
                                 "QProgressBar::chunk { background: %2; }")
                      .arg(QLatin1String(background), QLatin1String(bar)));
}

void TDvGauge::setValue(int value)
{
    if (value == this->value())
        return;
    FPacer.Changed();
    QProgressBar::setValue(value);
}

void TDvGauge::setMinimum(int minimum)
{
    setRange(minimum, qMax(minimum, maximum()));
}

void TDvGauge::setMaximum(int maximum)
{
    setRange(qMin(minimum(), maximum), maximum);
}

void TDvGauge::setRange(int minimum, int maximum)
{
    if (minimum == this->minimum() && maximum == this->maximum())
        return;
    FPacer.Changed();
    QProgressBar::setRange(minimum, maximum);
}

void TDvGauge::mousePressEvent(QMouseEvent* e)
{
    emit MouseDown(e->button(), e->position().toPoint());
    QProgressBar::mousePressEvent(e);
}

void TDvGauge::mouseReleaseEvent(QMouseEvent* e)
{
    emit MouseUp(e->button(), e->position().toPoint());
    if (rect().contains(e->position().toPoint()))
        emit Click();
    QProgressBar::mouseReleaseEvent(e);
}
