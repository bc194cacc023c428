// The pacing count of FrameDelay: a number of steps of 40 ns each. The count is a
// seam of its own so that tests count steps instead of waiting for them.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace kavrel {

// The steps of a count from 0 up to k inclusive, adding 1 at a time: k + 1 for a whole
// k of 0 or more, the whole part plus 1 for a fractional one, none for a negative k
// (or a NaN, which no comparison holds for). A double counter stops counting exactly
// at 2^53, so no count goes further.
inline std::uint64_t count_steps(double k)
{
    constexpr double exact_limit = 9007199254740992.0; // 2^53
    if (!(k >= 0))
        return 0;
    return static_cast<std::uint64_t>(std::min(std::floor(k), exact_limit)) + 1;
}

class CountStep {
public:
    // Takes `steps` steps of the pace and returns when their time has passed.
    virtual void count(std::uint64_t steps) = 0;

protected:
    ~CountStep() = default;
};

// Each step lasts 40 ns on a monotonic clock, so the pace is the same on any machine:
// 1000001 steps take 40 ms, which with the picture change and the pump makes about 24
// frames a second, one turn a second.
//
// The steps are not spun through one by one: a count knows its end from the start, so
// it sleeps until shortly before it and spins only the last stretch, the part the
// system's wake-up cannot be trusted with. That stretch follows the wake-up lateness
// measured so far, and is kept to a small part of a short count, where a late wake-up
// costs less than spinning would. What a wake-up still overruns is taken off the next
// count, so the pace holds over a run rather than stretching by each overrun.
//
// Clock needs now() and sleep_until(time_point); a sleep may end early or late.
template <typename Clock> class BasicClockStep final : public CountStep {
public:
    using duration = std::chrono::nanoseconds;
    static constexpr duration step_time{40};
    // An overrun beyond this (the process was stopped, the machine suspended) is not
    // made up: catching it up would skip frames instead.
    static constexpr duration most_made_up{std::chrono::milliseconds(10)};

    void count(std::uint64_t steps) override
    {
        const auto start = Clock::now();
        const duration length = step_time * static_cast<duration::rep>(steps);
        const auto deadline = start - overrun_ + length;
        const duration tail = std::min(spin_tail(), length / 16);
        if (deadline - tail > start)
            sleep_until(deadline - tail);
        auto reading = Clock::now();
        while (reading < deadline)
            reading = Clock::now();
        overrun_ = std::min<duration>(reading - deadline, most_made_up);
    }

private:
    // The spun stretch: about twice the typical lateness of a wake-up, so that most
    // wake-ups land in time; a lateness beyond that is rare and made up next count.
    duration spin_tail() const { return std::min<duration>(2 * lateness_, std::chrono::microseconds(200)); }

    void sleep_until(typename Clock::time_point wake)
    {
        Clock::sleep_until(wake);
        const auto woke = Clock::now();
        if (woke > wake) // an early return tells nothing of the lateness
            lateness_ += (std::chrono::duration_cast<duration>(woke - wake) - lateness_) / 8;
    }

    duration overrun_{0};
    duration lateness_{std::chrono::microseconds(50)}; // a running mean of wake-up lateness
};

} // namespace kavrel
