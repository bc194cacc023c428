// Whether a window manager runs on an X display: asked by the SDL window on X11 and by
// the tests that drive it, so both mean the same by it.
#pragma once

#include <X11/Xlib.h>

namespace kavrel {

// A window manager is the one client that redirects the root window's children.
inline bool window_manager_runs(Display* display)
{
    XWindowAttributes root{};
    XGetWindowAttributes(display, DefaultRootWindow(display), &root);
    return (root.all_event_masks & SubstructureRedirectMask) != 0;
}

} // namespace kavrel
