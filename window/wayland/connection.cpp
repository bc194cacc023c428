#include "connection.h"

#include <wayland-client.h>

#include <cerrno>

#include <poll.h>
#include <time.h>

namespace kavrel {

namespace {

// Waits for the display's socket to be ready for `events`, or to fail, until
// `deadline`: false when it passed first.
bool ready(wl_display* display, short events, StepClock::time_point deadline)
{
    for (;;) {
        const auto left = deadline - StepClock::now();
        const long long ns = left.count() > 0 ? left.count() : 0;
        const timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        pollfd socket{wl_display_get_fd(display), events, 0};
        const int result = ppoll(&socket, 1, &wait, nullptr);
        if (result > 0)
            return true; // ready, or hung up: the read or write that follows tells

        if (result == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

Read read_events(wl_display* display, StepClock::time_point deadline)
{
    int dispatched = 0;
    while (wl_display_prepare_read(display) != 0) {
        const int count = wl_display_dispatch_pending(display);
        if (count < 0)
            return Read::lost;
        dispatched += count;
    }
    // The requests may not all fit in the socket at once: the compositor takes them
    // as it reads.
    while (wl_display_flush(display) < 0) {
        if (errno != EAGAIN) {
            wl_display_cancel_read(display);
            return Read::lost;
        }
        if (!ready(display, POLLOUT, deadline)) {
            wl_display_cancel_read(display);
            return dispatched > 0 ? Read::events : Read::nothing;
        }
    }
    if (!ready(display, POLLIN, dispatched > 0 ? StepClock::time_point{} : deadline)) {
        wl_display_cancel_read(display);
        if (wl_display_get_error(display) != 0)
            return Read::lost;
        return dispatched > 0 ? Read::events : Read::nothing;
    }
    if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
        return Read::lost;
    return Read::events;
}

bool roundtrip_within(wl_display* display, std::chrono::milliseconds patience)
{
    const auto deadline = StepClock::now() + patience;
    bool answered = false;
    static const wl_callback_listener done{
        .done = [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; },
    };
    wl_callback* callback = wl_display_sync(display);
    wl_callback_add_listener(callback, &done, &answered);
    while (!answered) {
        const Read read = read_events(display, deadline);
        if (read == Read::lost || (read == Read::nothing && StepClock::now() >= deadline))
            break;
    }
    wl_callback_destroy(callback);
    return answered;
}

} // namespace kavrel
