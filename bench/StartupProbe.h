#pragma once
// What a start-up bench child reports the moment its window's first frame is drawn: one line on
// stdout, "<ms inside main> <resident KiB> <peak resident KiB>".
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QWidget>
#include <QWindow>
#include <cstdio>

namespace StartupProbe {

// A value of /proc/self/status in KiB ("VmRSS", "VmHWM"), -1 when not there.
inline qint64 statusKiB(const QByteArray& field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
    return -1;
}

inline void report(double msInsideMain)
{
    std::printf("%.1f %lld %lld\n", msInsideMain, statusKiB("VmRSS"), statusKiB("VmHWM"));
    std::fflush(stdout);
}

// Reports right after the window's first expose has been handled (Qt draws the frame while it
// handles it), then ends the event loop. Call after show(); run the event loop afterwards.
class TFirstFrame : public QObject
{
public:
    TFirstFrame(QWidget* window, const QElapsedTimer& sinceMain) : FWindow(window->windowHandle()), FSince(sinceMain)
    {
        FWindow->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (watched != FWindow || e->type() != QEvent::Expose || FInside || !FWindow->isExposed())
            return false;
        FInside = true;
        QCoreApplication::sendEvent(FWindow, e); // the window handles it now: the frame is drawn
        FWindow->removeEventFilter(this);
        report(FSince.nsecsElapsed() / 1e6);
        QCoreApplication::exit(0);
        return true;
    }

private:
    QWindow* FWindow;
    QElapsedTimer FSince;
    bool FInside = false;
};

} // namespace StartupProbe
