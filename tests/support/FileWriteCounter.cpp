/*
 * Counts writes to one file with inotify, adding those whose bare name matches to a running total.
 */
#include "FileWriteCounter.h"

#include <QFile>
#include <QFileInfo>

#include <sys/inotify.h>
#include <unistd.h>

TFileWriteCounter::TFileWriteCounter(const QString& fileName)
    : m_name(QFile::encodeName(QFileInfo(fileName).fileName()))
{
    // The folder is watched rather than the file, so a save that replaces the file by rename is
    // still seen, and IN_NONBLOCK lets count() stop once the queue is empty.
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd >= 0)
        m_watch = ::inotify_add_watch(m_fd, QFile::encodeName(QFileInfo(fileName).absolutePath()).constData(),
                                      IN_MOVED_TO | IN_CLOSE_WRITE);
}

TFileWriteCounter::~TFileWriteCounter()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int TFileWriteCounter::count()
{
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = m_fd >= 0 ? ::read(m_fd, buffer, sizeof buffer) : -1;
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Each record is a header followed by len name bytes, so the cursor advances by both.
            if (event->len > 0 && m_name == event->name)
                ++m_count;
            at += ssize_t(sizeof(inotify_event)) + event->len;
        }
    }
    return m_count;
}
