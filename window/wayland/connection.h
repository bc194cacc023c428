// The connection to the compositor with a deadline on every wait: libwayland's own
// round trip and dispatch wait for ever on a compositor that accepted the connection
// and then never answers, or hangs. The window polls the socket itself.
#pragma once

#include "step_clock.h"

#include <chrono>

struct wl_display;

namespace kavrel {

// Long enough for a slow compositor on a busy machine.
inline constexpr std::chrono::milliseconds compositor_patience{10000};

enum class Read {
    events,  // something came and was dispatched
    nothing, // the deadline passed first
    lost,    // the connection failed
};

// Sends what is queued, then waits for what the compositor sends until `deadline` (no
// wait once it passed), reads it and dispatches the default queue: the events already
// read first, without waiting.
Read read_events(wl_display* display, StepClock::time_point deadline);

// Sends what is queued and waits until the compositor has answered everything sent so
// far, dispatching the default queue meanwhile. False when the connection fails or no
// answer comes within `patience`.
bool roundtrip_within(wl_display* display, std::chrono::milliseconds patience);

} // namespace kavrel
