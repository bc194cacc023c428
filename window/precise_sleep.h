// A sleep that ends on time, for the end of a count: the system sleeps until shortly
// before it and the last stretch, the part the system's wake-up cannot be trusted
// with, is spun. That stretch follows the wake-up lateness measured so far, and is
// kept to a small part of a short sleep, where a late wake-up costs less than
// spinning would.
//
// Clock needs now() and sleep_until(time_point); its sleep may end early or late.
#pragma once

#include <algorithm>
#include <chrono>

namespace kavrel {

template <typename Clock> class PreciseSleep {
public:
    using duration = std::chrono::nanoseconds;

    void until(typename Clock::time_point deadline)
    {
        const auto start = Clock::now();
        const duration tail = std::min(spin_tail(), duration(deadline - start) / 16);
        if (deadline - tail > start)
            sleep_until(deadline - tail);
        while (Clock::now() < deadline) {
        }
    }

private:
    // About twice the typical lateness of a wake-up, so that most wake-ups land in
    // time; a lateness beyond that is rare, and the next count makes it up.
    duration spin_tail() const { return std::min<duration>(2 * lateness_, std::chrono::microseconds(200)); }

    void sleep_until(typename Clock::time_point wake)
    {
        Clock::sleep_until(wake);
        const auto woke = Clock::now();
        if (woke > wake) // an early return tells nothing of the lateness
            lateness_ += (std::chrono::duration_cast<duration>(woke - wake) - lateness_) / 8;
    }

    duration lateness_{std::chrono::microseconds(50)}; // a running mean of wake-up lateness
};

} // namespace kavrel
