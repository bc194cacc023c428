#include "step_clock.h"

#include <cerrno>

#include <sys/prctl.h>
#include <time.h>

namespace kavrel {

namespace {

timespec to_timespec(StepClock::time_point time)
{
    const long long ns = time.time_since_epoch().count();
    return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

} // namespace

StepClock::time_point StepClock::now()
{
    timespec reading;
    clock_gettime(CLOCK_MONOTONIC, &reading);
    return time_point(duration(reading.tv_sec * 1000000000LL + reading.tv_nsec));
}

void StepClock::sleep_until(time_point wake)
{
    // The kernel may let a sleeper's timer fire up to the timer slack late, 50 us by
    // default, to batch wake-ups; the count wants its wake-up as close as it can be.
    static const bool slack_lowered = prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) == 0;
    (void)slack_lowered;
    const timespec until = to_timespec(wake);
    // An absolute deadline: a wake-up from a signal sleeps again for what is left.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

} // namespace kavrel
