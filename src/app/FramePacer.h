#pragma once
#include <QTimer>
#include <functional>

class QWidget;

// Holds a widget's painting to at most one repaint per screen frame. The first change after a
// painted frame stops the widget's updates; one frame later they come back and the widget is
// painted once, whatever changed in between. What the widget holds changes at once: only the
// painting (and what beforePaint does, e.g. scrolling) waits, and nobody waits for it.
class TFramePacer
{
public:
    static constexpr int kFrameMs = 16;

    TFramePacer(QWidget* widget, std::function<void()> beforePaint = {});

    // Call before changing what the widget shows.
    void Changed();
    bool Pending() const { return FTimer.isActive(); }

private:
    void Paint();

    QWidget* FWidget;
    std::function<void()> FBeforePaint;
    QTimer FTimer;
    bool FHeld = false; // updates were stopped here (not by someone else)
};
