#pragma once
// A stand-in for the serial terminal program that wants to hear when the program uses the serial
// port: listens on the local socket "KXR ESP Terminal", records every notice line and answers it.
#include <QLocalServer>
#include <QStringList>

class TTerminalPeer : public QObject
{
    Q_OBJECT
public:
    explicit TTerminalPeer(QObject* parent = nullptr);
    bool isListening() const { return FServer.isListening(); }
    QStringList notices() const { return FNotices; }

private:
    QLocalServer FServer;
    QStringList FNotices;
};
