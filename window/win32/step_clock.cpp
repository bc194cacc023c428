#include "step_clock.h"

#include <windows.h>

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

} // namespace kavrel
