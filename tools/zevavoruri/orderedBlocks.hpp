// Blocks of work made by several threads and taken in their order by the
// calling thread: block b is made by thread b % threads into that thread's
// own buffer, which it reuses once the caller has taken the block, so that
// no more than one block per thread is held at any time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace zvcli {

// make(block, buffer) fills buffer with the block; take(block, buffer) is
// called on the calling thread for every block in order. The first
// exception of either ends the work and is thrown here.
template <class Buffer, class Make, class Take>
void inOrderFromThreads(std::size_t blocks, unsigned threads, Make make, Take take)
{
    struct Slot {
        Buffer buffer;
        std::size_t ready = 0;  // blocks made by this slot's thread so far
        std::exception_ptr failure;
        std::condition_variable made;   // the caller waits for the block
        std::condition_variable taken;  // the thread waits for the room
    };
    std::vector<Slot> slots(threads);
    std::mutex mutex;
    std::size_t taken = 0;  // blocks the caller has taken
    bool stop = false;

    auto maker = [&](unsigned t) {
        Slot& slot = slots[t];
        for (std::size_t block = t; block < blocks; block += threads) {
            {
                // The slot's previous block must have been taken.
                std::unique_lock<std::mutex> lock(mutex);
                slot.taken.wait(lock, [&] { return stop || block < threads || taken > block - threads; });
                if (stop) return;
            }
            try {
                make(block, slot.buffer);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex);
                slot.failure = std::current_exception();
                ++slot.ready;
                slot.made.notify_one();
                return;
            }
            std::lock_guard<std::mutex> lock(mutex);
            ++slot.ready;
            slot.made.notify_one();
        }
    };
    std::vector<std::thread> workers;
    std::exception_ptr failure;
    try {
        for (unsigned t = 0; t < threads; ++t) workers.emplace_back(maker, t);
        for (std::size_t block = 0; block < blocks; ++block) {
            Slot& slot = slots[block % threads];
            const std::size_t round = block / threads + 1;
            {
                std::unique_lock<std::mutex> lock(mutex);
                slot.made.wait(lock, [&] { return slot.ready >= round; });
                if (slot.failure) std::rethrow_exception(slot.failure);
            }
            take(block, slot.buffer);
            std::lock_guard<std::mutex> lock(mutex);
            taken = block + 1;
            slot.taken.notify_one();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    for (auto& slot : slots) slot.taken.notify_all();
    for (auto& worker : workers) worker.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace zvcli
