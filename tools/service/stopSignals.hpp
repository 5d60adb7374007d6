#pragma once

#include <signal.h>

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

}  // namespace zvservice
