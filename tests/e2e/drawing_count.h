// Counts what the X server draws in a window, through the DAMAGE extension: the
// end-to-end tests and the CPU benchmark both count the pictures reaching the window.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace kavrel::e2e {

// How many times over `span` the server drew at least `width` x `height` pixels of
// `window` in one request: each picture shown is one such drawing.
inline int count_drawings(::Display* display, ::Window window, int width, int height, std::chrono::milliseconds span)
{
    int event_base = 0, error_base = 0;
    if (!XDamageQueryExtension(display, &event_base, &error_base))
        throw std::runtime_error("the X server has no DAMAGE extension");
    // Raw rectangles: one event for each request that drew, however the server merges them.
    const Damage damage = XDamageCreate(display, window, XDamageReportRawRectangles);
    XSync(display, False);
    int drawings = 0;
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != event_base + XDamageNotify)
                continue;
            const XRectangle& drawn = reinterpret_cast<const XDamageNotifyEvent&>(event).area;
            if (drawn.width >= width && drawn.height >= height)
                ++drawings;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    XDamageDestroy(display, damage);
    XSync(display, False);
    return drawings;
}

} // namespace kavrel::e2e
