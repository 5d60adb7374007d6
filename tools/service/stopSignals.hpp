#pragma once

#include <signal.h>

#include <cerrno>
#include <ctime>

namespace zvservice {

// SIGTERM and SIGINT, blocked in the calling thread so that threads started
// after it inherit the mask and only sigwait sees them; SIGPIPE is ignored,
// a client that goes away must not end the server. Call before any thread
// starts.
inline sigset_t blockStopSignals()
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return stop;
}

// Waits for one of them; returns its number.
inline int waitForStopSignal(const sigset_t& stop)
{
    int received = 0;
    sigwait(&stop, &received);
    return received;
}

// The stop signals and SIGHUP, with which an operator asks a server to read
// its files again; blocked the same way.
inline sigset_t blockServiceSignals()
{
    sigset_t signals = blockStopSignals();
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

// Waits up to `seconds` for one of them; its number, or 0 when none came.
inline int waitForSignal(const sigset_t& signals, long seconds)
{
    const timespec limit{seconds, 0};
    for (;;) {
        const int received = sigtimedwait(&signals, nullptr, &limit);
        if (received > 0) return received;
        if (errno == EAGAIN) return 0;
    }
}

}  // namespace zvservice
