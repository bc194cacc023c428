// A round trip to the Wayland compositor that gives up: libwayland's own waits for ever
// on a compositor that accepted the connection and then never answers, or that hangs.
#pragma once

#include <chrono>

struct wl_display;
struct wl_event_queue;

namespace kavrel {

// Long enough for a slow compositor on a busy machine.
inline constexpr std::chrono::milliseconds compositor_patience{10000};

// Sends what is queued and waits until the compositor has answered everything sent so
// far, dispatching `queue`'s events meanwhile. False when the connection fails or no
// answer comes within `patience`.
bool roundtrip_within(wl_display* display, wl_event_queue* queue, std::chrono::milliseconds patience);

} // namespace kavrel
