// The clock that paces the count: the page's monotonic clock, and a sleep until a time
// on it that hands the thread back to the browser all the while. A page that kept the
// thread would freeze: no paint, no input, nothing.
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
    // Returns at `wake` or just after it, the browser having run meanwhile.
    static void sleep_until(time_point wake);

    // Gives the browser one turn of its event loop, as briefly as it allows: what it
    // has waiting (input, a paint) runs, then the program goes on.
    static void yield();
};

} // namespace kavrel
