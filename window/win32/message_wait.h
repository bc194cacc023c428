// The wait for the window's messages until a time on the step clock (step_clock.cpp,
// which keeps the precise timer it waits on).
#pragma once

#include "step_clock.h"

#include <windows.h>

namespace kavrel {

// Returns WAIT_TIMEOUT when `until` came first, WAIT_OBJECT_0 when a message waits,
// WAIT_FAILED when the system could not wait. Past `until` it still looks, without
// waiting, for a message that waits already.
DWORD wait_for_message(StepClock::time_point until);

} // namespace kavrel
