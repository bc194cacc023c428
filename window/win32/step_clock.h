// The clock that paces the count: the performance counter. The runtime's
// steady_clock here reads the wall clock, which can jump and ticks coarsely.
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
};

} // namespace kavrel
