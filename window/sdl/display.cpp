// SDL's X11 driver talks to the server through Xlib. When the connection breaks, Xlib
// calls its I/O error handler from inside whichever call noticed, here the event pump,
// and never returns to SDL, so SDL cannot report the loss. Xlib's own handler prints a
// terse note and calls exit(), which would run exit-time handlers against a display
// that is gone. Ours says what happened in the program's words and ends on the spot.
//
// A refused request is another matter: window managers move, map and reparent the
// window when they please, so a request that was fine when made (taking the focus,
// say) can arrive at a bad moment. Xlib's default handler, and SDL's, which calls it,
// would end the run for that; ours notes it and goes on.
#include "display.h"

#include <SDL.h>
#include <X11/Xlib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace kavrel {

namespace {

int display_lost(Display* display)
{
    std::fprintf(stderr, "kavrel: lost the display %s\n", DisplayString(display));
    std::_Exit(EXIT_FAILURE);
}

int request_refused(Display* display, XErrorEvent* error)
{
    char reason[160] = "";
    XGetErrorText(display, error->error_code, reason, sizeof reason);
    std::fprintf(stderr, "kavrel: the display refused a request (%s, major opcode %d); going on\n", reason,
                 error->request_code);
    return 0;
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
