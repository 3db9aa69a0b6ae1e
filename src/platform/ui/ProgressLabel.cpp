/*
 * Drives the label from the owner's job calls: Start resets the estimate and hides the text,
 * Advance and SetTotal feed the estimate and redraw only while a job runs, and Finish hides it
 * again. render shows whatever text the estimate gives and hides the label when that text is
 * empty.
 */
#include "ProgressLabel.h"

TProgressLabel::TProgressLabel(QWidget* parent, TProgressEstimate::TClock clock)
    : QLabel(parent)
    , FEstimate(std::move(clock))
{
    setTextFormat(Qt::PlainText);
    hide();
}

void TProgressLabel::Start(qint64 total)
{
    FRunning = true;
    FEstimate.Start(total);
    // Shown from the first progress on: a run that never moves the gauge shows nothing.
    hide();
    clear();
}

void TProgressLabel::SetTotal(qint64 total)
{
    FEstimate.SetTotal(total);
    // Before the first progress there is nothing to show, so a new total alone keeps the label
    // hidden.
    if (FRunning && FEstimate.Done() > 0)
        render();
}

void TProgressLabel::Advance(qint64 done)
{
    if (!FRunning)
        return;
    FEstimate.Advance(done);
    render();
}

void TProgressLabel::Finish()
{
    FRunning = false;
    hide();
    clear();
}

void TProgressLabel::render()
{
    const QString t = FEstimate.Text();
    if (t != text())
        setText(t);
    setVisible(!t.isEmpty());
}
