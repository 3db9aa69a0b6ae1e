/*
 * Hands SIGTERM and SIGINT from the signal handler to the event loop through a socket pair. The
 * handler writes the signal number as one byte into one end. A socket notifier on the other end
 * wakes readSignal, which emits TerminationRequested once for each byte read. The pair is a
 * process-wide global.
 */
#include "UnixSignalBridge.h"
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_fds[2] = {-1, -1};

void onSignal(int sig)
{
    const unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = ::write(g_fds[0], &b, 1);
}
}

TUnixSignalBridge::TUnixSignalBridge(QObject* parent)
    : QObject(parent)
{
    // The pair is made only while none exists. If socketpair fails, the constructor returns and
    // installs neither a notifier nor handlers.
    if (g_fds[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_fds) != 0)
        return;
    ::fcntl(g_fds[0], F_SETFL, O_NONBLOCK);
    ::fcntl(g_fds[1], F_SETFL, O_NONBLOCK);
    FNotifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, &TUnixSignalBridge::readSignal);

    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

TUnixSignalBridge::~TUnixSignalBridge()
{
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

void TUnixSignalBridge::readSignal()
{
    unsigned char b = 0;
    // Both ends are non-blocking, so the loop drains every queued byte and stops when none is
    // left.
    while (::read(g_fds[1], &b, 1) == 1)
        emit TerminationRequested(b);
}
