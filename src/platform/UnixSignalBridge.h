#pragma once
#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a Qt signal on the GUI thread (self-pipe), so the program can
// close the way a user's close would: settings saved, workers told to stop.
class TUnixSignalBridge : public QObject
{
    Q_OBJECT
public:
    explicit TUnixSignalBridge(QObject* parent = nullptr);
    ~TUnixSignalBridge() override;

signals:
    void TerminationRequested(int signalNumber);

private:
    void readSignal();
    QSocketNotifier* FNotifier = nullptr;
};
