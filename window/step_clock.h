// The clock that paces the count, as each backend provides it: a monotonic clock, and
// a sleep until a time on it. Linux reads the system's monotonic clock and sleeps in
// the kernel; Windows reads the performance counter (the runtime's steady_clock there
// reads the wall clock, which can jump and ticks coarsely) and sleeps on a timer; the
// browser reads the page's clock and hands the thread back to the browser meanwhile.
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
    // Returns at `wake` or a little after it; on Linux a signal may end it early.
    static void sleep_until(time_point wake);
};

} // namespace kavrel
