// Socket functions shared by the servers and the proxy fixtures.
#pragma once

#include "testHttpServer.hpp"

#include <chrono>
#include <string>

namespace zvtest {

// Writes to a peer that went away then fail with EPIPE instead of killing the
// test process; threads started from this one inherit the mask.
void blockSigpipeInThisThread();

// Listening TCP socket (close-on-exec) on loopback of `family`; port 0 picks
// a free one. Returns the descriptor and stores the port; throws on failure.
int listenLoopback(Family family, int port, int* boundPort);

// A port free on both 127.0.0.1 and ::1 at the time of the call.
int pickFreePort();

// Connects to loopback:port; returns the descriptor or -1.
int connectLoopback(Family family, int port);

// Sends `request` on a new connection and returns what comes back until the
// peer closes or `timeout` passes; empty when nothing could be exchanged.
std::string exchange(Family family, int port, const std::string& request,
                     std::chrono::milliseconds timeout);

}  // namespace zvtest
