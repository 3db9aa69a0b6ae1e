#pragma once
// A pseudo-terminal pair for serial tests: the component opens the slave by its path, the test
// plays the device on the master side.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

class TPtyPair
{
public:
    TPtyPair()
    {
        char name[256] = {};
        struct termios raw;
        ::memset(&raw, 0, sizeof raw);
        ::cfmakeraw(&raw);
        if (::openpty(&FMaster, &FSlave, name, &raw, nullptr) == 0)
            FPath = QString::fromLocal8Bit(name);
    }
    ~TPtyPair()
    {
        CloseMaster();
        if (FSlave >= 0)
            ::close(FSlave);
    }
    TPtyPair(const TPtyPair&) = delete;
    TPtyPair& operator=(const TPtyPair&) = delete;

    bool IsValid() const { return FMaster >= 0 && !FPath.isEmpty(); }
    QString SlavePath() const { return FPath; }

    bool Write(const QByteArray& bytes)
    {
        return ::write(FMaster, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }

    // Reads until `count` bytes have arrived or the time is up; returns what arrived. The test's
    // event loop keeps running meanwhile (the component's timers live there).
    QByteArray Read(qsizetype count, int timeoutMs = 5000)
    {
        QByteArray got;
        QDeadlineTimer deadline(timeoutMs);
        while (got.size() < count && !deadline.hasExpired()) {
            struct pollfd p = {FMaster, POLLIN, 0};
            const int r = ::poll(&p, 1, 0);
            if (r <= 0) {
                QTest::qWait(1);
                continue;
            }
            char buf[4096];
            const ssize_t n = ::read(FMaster, buf, sizeof buf);
            if (n > 0)
                got.append(buf, n);
            else if (n < 0 && errno != EINTR && errno != EAGAIN)
                break;
        }
        return got;
    }

    // Everything that arrives within the given time.
    QByteArray ReadFor(int ms) { return Read(1 << 30, ms); }

    // The device goes away: the slave side then reads an I/O error.
    void CloseMaster()
    {
        if (FMaster >= 0)
            ::close(FMaster);
        FMaster = -1;
    }

private:
    int FMaster = -1;
    int FSlave = -1;   // kept open so the pair lives while the component reopens the slave
    QString FPath;
};
