#pragma once

#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

/// Starts up to `nWanted` threads that run `body`, each counted in `nLive` (guarded by `mutex`)
/// before it starts, so that a thread that ends at once is never counted after its end; the
/// body takes itself off the count when it ends. Where the system refuses a thread, fewer do
/// the same work, more slowly; when not even one has started, the refusal is thrown.
template <class FBody>
void StartCountedThreads(std::vector<std::thread>& threads, unsigned nWanted, std::mutex& mutex,
                         unsigned& nLive, const FBody& body) {
    threads.reserve(threads.size() + nWanted); // so that only starting a thread can fail below
    for (unsigned n = 0; n < nWanted; ++n) {
        {
            const std::lock_guard lock(mutex);
            ++nLive;
        }
        try {
            threads.emplace_back(body);
        } catch (const std::system_error&) {
            {
                const std::lock_guard lock(mutex);
                --nLive;
            }
            if (threads.empty())
                throw;
            return;
        }
    }
}
