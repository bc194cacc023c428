// The clock that paces the count: the standard monotonic clock, which reads the
// system's monotonic time in a few tens of nanoseconds.
#pragma once

#include <chrono>

namespace kavrel {

using StepClock = std::chrono::steady_clock;

} // namespace kavrel
