// Waiting on a window that changes in its own time: look again every few milliseconds
// until a condition holds or a deadline passes.
#pragma once

#include <chrono>
#include <thread>

namespace kavrel::e2e {

// True once `done` holds; false when it still does not after `limit`.
template <typename Done> bool wait_until(std::chrono::steady_clock::duration limit, Done done)
{
    for (const auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

} // namespace kavrel::e2e
