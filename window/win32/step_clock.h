// The clock that paces the count: the performance counter, and a sleep until a time on
// it. The runtime's steady_clock here reads the wall clock, which can jump and ticks
// coarsely.
#pragma once

#include <chrono>

namespace kavrel {

struct StepClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<StepClock>;
    static constexpr bool is_steady = true;

    static time_point now();
    // Returns at `wake` or a little after it.
    static void sleep_until(time_point wake);
};

} // namespace kavrel
