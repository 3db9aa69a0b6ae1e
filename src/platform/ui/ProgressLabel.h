#pragma once
// The text beside a gauge during long work: its percent and the time left ("42%, 1:05 left"),
// worked out by a TProgressEstimate from the positions the gauge is given. Hidden between jobs.
#include "ProgressEstimate.h"

#include <QLabel>

class TProgressLabel : public QLabel
{
    Q_OBJECT
public:
    explicit TProgressLabel(QWidget* parent = nullptr, TProgressEstimate::TClock clock = {});

    // New work of `total` units begins (0: its size comes later through SetTotal). The text
    // shows from the first progress on.
    void Start(qint64 total);
    void SetTotal(qint64 total);
    // Ignored between jobs, so a gauge reset after the end does not bring the text back.
    void Advance(qint64 done);
    // The work has ended, however: the text goes.
    void Finish();

    bool Running() const { return FRunning; }

private:
    void render();

    TProgressEstimate FEstimate;
    bool FRunning = false;
};
