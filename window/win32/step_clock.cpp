#include "message_wait.h"
#include "step_clock.h"

#include <algorithm>

#include <windows.h>

#include <timeapi.h>

namespace kavrel {

StepClock::time_point StepClock::now()
{
    static const long long frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    // Whole seconds and the remainder apart, so the product cannot overflow.
    const long long seconds = count.QuadPart / frequency, rest = count.QuadPart % frequency;
    return time_point(duration(seconds * 1000000000LL + rest * 1000000000LL / frequency));
}

namespace {

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// A timer that wakes within a fraction of a millisecond, where the system has one
// (Windows 10 1803 on); elsewhere none, and the sleep falls back on Sleep with the
// system's timer period lowered to 1 ms for the whole run.
HANDLE precise_timer()
{
    static const HANDLE timer = [] {
        HANDLE made = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                             TIMER_ALL_ACCESS);
        if (!made)
            timeBeginPeriod(1);
        return made;
    }();
    return timer;
}

} // namespace

void StepClock::sleep_until(time_point wake)
{
    const HANDLE timer = precise_timer();
    for (auto left = wake - now(); left.count() > 0; left = wake - now()) {
        if (timer) {
            LARGE_INTEGER due;
            due.QuadPart = -((left.count() + 99) / 100); // relative, in 100 ns units
            if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
                WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0)
                continue;
        }
        // Sleep(n) lasts n to n + 1 periods: whole milliseconds, at least one.
        Sleep(static_cast<DWORD>(std::max<long long>(1, left.count() / 1000000)));
    }
}

DWORD wait_for_message(StepClock::time_point until)
{
    const HANDLE timer = precise_timer();
    for (;;) {
        const auto left = until - StepClock::now();
        if (left.count() <= 0) {
            // Its time passed, the wait still looks without waiting: a loop running
            // behind would otherwise never see the messages that came meanwhile.
            return MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        }
        DWORD woke;
        if (timer) {
            LARGE_INTEGER due;
            due.QuadPart = -((left.count() + 99) / 100); // relative, in 100 ns units
            if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE))
                return WAIT_FAILED;
            woke = MsgWaitForMultipleObjectsEx(1, &timer, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            if (woke == WAIT_OBJECT_0)
                continue; // the timer: the loop's test says whether it was on time
        } else {
            // Whole milliseconds, at least one, on the 1 ms period the sleep set.
            const auto ms = static_cast<DWORD>(std::max<long long>(1, left.count() / 1000000));
            woke = MsgWaitForMultipleObjectsEx(0, nullptr, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            if (woke == WAIT_TIMEOUT)
                continue;
        }
        return woke == WAIT_FAILED ? WAIT_FAILED : WAIT_OBJECT_0;
    }
}

} // namespace kavrel
