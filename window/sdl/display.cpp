// SDL's X11 driver talks to the server through Xlib. When the connection breaks, Xlib
// calls its I/O error handler from inside whichever call noticed, here the event pump,
// and never returns to SDL, so SDL cannot report the loss. Xlib's own handler prints a
// terse note and calls exit(), which would run exit-time handlers against a display
// that is gone. Ours says what happened in the program's words and ends on the spot.
//
// A refused request is another matter when a window manager can make it fail: window
// managers map, unmap, reparent and destroy windows when they please, so a request
// that was fine when made (taking the focus, say) can arrive at a bad moment. The
// errors such a race gives, and only those, pass with a note. Any other error (a failed
// allocation, a bad shared-memory copy) means the window can no longer show what it
// should: it ends the run with a note and status 1, as Xlib's own handler would, in our
// words.
#include "display.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kavrel {

namespace {

int display_lost(Display* display)
{
    std::fprintf(stderr, "kavrel: lost the display %s\n", DisplayString(display));
    std::_Exit(EXIT_FAILURE);
}

// The errors that a window manager can cause by acting at the moment a request of ours
// arrives, and how. Any other error of these requests (a failed allocation, say) is ours.
struct Race {
    unsigned char request_code;
    unsigned char error_code;
    const char* how;
};
constexpr std::array races{
    Race{X_SetInputFocus, BadMatch, "the window is unmapped or iconified as the focus reaches it"},
    Race{X_SetInputFocus, BadWindow, "the window is destroyed as the focus reaches it"},
    Race{X_ConfigureWindow, BadMatch, "the sibling it is stacked by is reparented"},
    Race{X_ConfigureWindow, BadWindow, "the window, or that sibling, is destroyed"},
    Race{X_ChangeProperty, BadWindow, "the window is destroyed as its property is set"},
    Race{X_DeleteProperty, BadWindow, "the window is destroyed as its property is removed"},
    Race{X_GetProperty, BadWindow, "a window manager's frame is destroyed as its property is read"},
};

bool raced(const XErrorEvent& error)
{
    return std::any_of(races.begin(), races.end(), [&](const Race& race) {
        return race.request_code == error.request_code && race.error_code == error.error_code;
    });
}

int request_refused(Display* display, XErrorEvent* error)
{
    char reason[160] = "";
    XGetErrorText(display, error->error_code, reason, sizeof reason);
    char request[80] = "";
    const std::string code = std::to_string(error->request_code);
    XGetErrorDatabaseText(display, "XRequest", code.c_str(), ("request " + code).c_str(), request, sizeof request);
    if (raced(*error)) {
        std::fprintf(stderr, "kavrel: the display refused a request (%s, %s); going on\n", reason, request);
        return 0;
    }
    std::fprintf(stderr, "kavrel: the display refused a request (%s, %s)\n", reason, request);
    std::_Exit(EXIT_FAILURE);
}

std::string_view current_driver()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver ? driver : "";
}

} // namespace

void require_visible_display()
{
    constexpr std::array invisible{"offscreen", "dummy", "evdev"};
    for (std::string_view driver : invisible) {
        if (current_driver() == driver)
            throw std::runtime_error("cannot open the display: no X11 or Wayland display found");
    }
}

void handle_display_errors()
{
    if (current_driver() != "x11")
        return;
    XSetIOErrorHandler(display_lost);
    XSetErrorHandler(request_refused);
}

} // namespace kavrel
