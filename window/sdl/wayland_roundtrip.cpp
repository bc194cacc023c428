/*
 * Runs a Wayland round trip with a deadline. A sync callback is sent on `queue` through a wrapper
 * proxy. The loop then prepares a read, flushes, polls the socket until the deadline, and reads
 * and dispatches until the callback's done event sets the flag. A failure or timeout cancels the
 * read and returns false.
 */
#include "wayland_roundtrip.h"

#include <wayland-client.h>

#include <cerrno>

#include <poll.h>

namespace kavrel {

namespace {

// Waits for the display's socket to be ready for `events` until `deadline`.
bool ready(wl_display* display, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        // Rounding up turns a remainder under a millisecond into a 1 ms poll rather than giving up
        // early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd socket{wl_display_get_fd(display), events, 0};
        const int result = poll(&socket, 1, static_cast<int>(left.count()));
        if (result > 0)
            return (socket.revents & events) != 0;
        // An interrupted poll retries with the time left recomputed.
        if (result < 0 && errno != EINTR)
            return false;
    }
}

} // namespace

bool roundtrip_within(wl_display* display, wl_event_queue* queue, std::chrono::milliseconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    if (!wrapper)
        return false;
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    bool answered = false;
    static const wl_callback_listener done{
        .done = [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; },
    };
    wl_callback* callback = wl_display_sync(wrapper);
    // The callback stays on the wrapper's queue, so the wrapper can go at once.
    wl_proxy_wrapper_destroy(wrapper);
    wl_callback_add_listener(callback, &done, &answered);

    bool failed = false;
    while (!answered && !failed) {
        // Nonzero means events already wait on the queue; they are dispatched before any read.
        if (wl_display_prepare_read_queue(display, queue) != 0) {
            failed = wl_display_dispatch_queue_pending(display, queue) < 0;
            continue;
        }
        // The request may not all fit in the socket at once.
        while (wl_display_flush(display) < 0 && !failed)
            failed = errno != EAGAIN || !ready(display, POLLOUT, deadline);
        if (failed || !ready(display, POLLIN, deadline)) {
            // A prepared read must be cancelled, or other readers of the display stay blocked.
            wl_display_cancel_read(display);
            failed = true;
            break;
        }
        failed = wl_display_read_events(display) < 0 || wl_display_dispatch_queue_pending(display, queue) < 0;
    }
    wl_callback_destroy(callback);
    return answered;
}

} // namespace kavrel
