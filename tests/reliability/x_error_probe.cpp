// Makes one X request fail under the player's own X error handler, to show what the
// handler does with it. "racy": the focus given to a window that is not mapped, as a
// window manager that unmaps the window at that moment makes it fail; "other": a
// pixmap of no size, which no window manager has a hand in. Says "went on" on stderr
// when the run goes on after the error.
#include "display.h"

#include <SDL.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv)
{
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (argc != 2 || SDL_Init(SDL_INIT_VIDEO) != 0)
        return 2;
    kavrel::handle_display_errors();
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 2;
    const Window root = DefaultRootWindow(display);
    if (std::string_view(argv[1]) == "racy") {
        const Window unmapped = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
        XSetInputFocus(display, unmapped, RevertToParent, CurrentTime);
    } else {
        XCreatePixmap(display, root, 0, 0, static_cast<unsigned>(DefaultDepth(display, DefaultScreen(display))));
    }
    XSync(display, False);
    std::fprintf(stderr, "went on\n");
    // Ends at once, as the player does: what SDL's teardown leaves unfreed (its D-Bus
    // connection) is not this probe's to report.
    std::_Exit(0);
}
