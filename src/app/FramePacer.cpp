#include "FramePacer.h"
#include <QWidget>

TFramePacer::TFramePacer(QWidget* widget, std::function<void()> beforePaint)
    : FWidget(widget)
    , FBeforePaint(std::move(beforePaint))
{
    FTimer.setSingleShot(true);
    FTimer.setInterval(kFrameMs);
    FTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&FTimer, &QTimer::timeout, widget, [this] { Paint(); });
}

void TFramePacer::Changed()
{
    if (FTimer.isActive())
        return;
    FHeld = !FWidget->testAttribute(Qt::WA_ForceUpdatesDisabled);
    if (FHeld)
        FWidget->setUpdatesEnabled(false);
    FTimer.start();
}

void TFramePacer::Paint()
{
    if (FBeforePaint)
        FBeforePaint();
    if (!FHeld)
        return;
    FHeld = false;
    FWidget->setUpdatesEnabled(true);
    // Painted here and now: a posted update could find the widget held again by the next change
    // and never come through while changes keep arriving.
    FWidget->repaint();
}
