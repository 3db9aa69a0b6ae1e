#include "DvGauge.h"
#include <QMouseEvent>

TDvGauge::TDvGauge(QWidget* parent)
    : QProgressBar(parent)
{
    setRange(0, 100);
    setValue(0);
    setTextVisible(false);
    setStyleSheet(QStringLiteral(
        "QProgressBar { border: 1px solid #808080; background: #FFFFFF; }"
        "QProgressBar::chunk { background: #80FF00; }"));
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
