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
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// The frame `shown()` returns once it has returned the same frame (not -1, which
// stands for none) for `still` on end; -1 when the frames still change after `limit`.
template <typename Shown>
int wait_until_still(Shown shown, std::chrono::steady_clock::duration still, std::chrono::steady_clock::duration limit)
{
    using Clock = std::chrono::steady_clock;
    int frame = shown();
    auto since = Clock::now();
    const bool stood = wait_until(limit, [&] {
        if (const int now = shown(); now != frame)
            frame = now, since = Clock::now();
        return frame >= 0 && Clock::now() - since >= still;
    });
    return stood ? frame : -1;
}

} // namespace kavrel::e2e
