// Waiting for another thread of this process to block, so that a test can
// be sure a call has reached the lock it should wait on before the holder
// lets go, without guessing at a sleep; and the threads the process has.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <set>

namespace zvtest {

// The kernel id of the calling thread.
pid_t currentThreadId();

// Waits until thread tid of this process sleeps in the kernel (state S, as
// a thread blocked on a mutex or condition does) or the limit passes; true
// when it was seen blocked.
bool waitUntilBlocked(pid_t tid, std::chrono::milliseconds limit = std::chrono::seconds(30));

// The kernel ids of the threads of this process now.
std::set<pid_t> threadIds();

}  // namespace zvtest
