// A window manager written for the tests, as small as one can be, that keeps a size of
// its own: it maps every window at 700 x 520 and then, by its one argument,
//   refuses     refuses every configure request, answering with a synthetic
//               ConfigureNotify of the unchanged geometry, as ICCCM 4.1.5 allows;
//   snaps-back  grants every configure request and puts 700 x 520 back 30 ms after
//               each resize.
// It counts the size requests a window makes once mapped and keeps the count in the
// window's _KAVREL_SIZE_REQUESTS property (a CARDINAL) for the test to read. It does
// not reparent, so a window's client area is the window itself, and the keyboard focus
// follows the pointer.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr unsigned kept_width = 700, kept_height = 520;
constexpr auto snap_back_delay = 30ms;

bool another_manager_runs = false;

// Windows come and go while requests about them are on their way; only the redirect
// that another window manager already holds matters.
int note_error(Display*, XErrorEvent* error)
{
    if (error->error_code == BadAccess && error->request_code == 2) // X_ChangeWindowAttributes
        another_manager_runs = true;
    return 0;
}

struct Manager {
    Manager(Display* connection, bool refusing) : display(connection), refuses(refusing) {}

    Display* display;
    bool refuses;
    Atom wm_state = XInternAtom(display, "WM_STATE", False);
    Atom size_requests = XInternAtom(display, "_KAVREL_SIZE_REQUESTS", False);
    std::map<Window, unsigned long> mapped; // each mapped window and its size requests
    std::vector<std::pair<Clock::time_point, Window>> snap_backs;

    void map(Window window)
    {
        XWindowAttributes now{};
        if (!XGetWindowAttributes(display, window, &now))
            return;
        XResizeWindow(display, window, kept_width, kept_height);
        const long state[] = {NormalState, 0};
        XChangeProperty(display, window, wm_state, wm_state, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(state), 2);
        mapped.emplace(window, 0);
        publish(window);
        XMapWindow(display, window);
    }

    void publish(Window window)
    {
        const long count = static_cast<long>(mapped[window]);
        XChangeProperty(display, window, size_requests, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&count), 1);
    }

    void configure(const XConfigureRequestEvent& request)
    {
        const auto found = mapped.find(request.window);
        if (found == mapped.end()) {
            grant(request); // a window not shown yet sets its geometry as it likes
            return;
        }
        const bool resize = (request.value_mask & (CWWidth | CWHeight)) != 0;
        if (resize) {
            ++found->second;
            publish(request.window);
        }
        if (refuses) {
            refuse(request.window);
            return;
        }
        grant(request);
        if (resize)
            snap_backs.emplace_back(Clock::now() + snap_back_delay, request.window);
    }

    void grant(const XConfigureRequestEvent& request)
    {
        XWindowChanges changes{request.x, request.y, request.width, request.height, request.border_width,
                               request.above, request.detail};
        XConfigureWindow(display, request.window, static_cast<unsigned>(request.value_mask), &changes);
    }

    // The geometry as it stands, told to the window as if it had been configured.
    void refuse(Window window)
    {
        XWindowAttributes now{};
        if (!XGetWindowAttributes(display, window, &now))
            return;
        XEvent notify{};
        notify.xconfigure.type = ConfigureNotify;
        notify.xconfigure.event = window;
        notify.xconfigure.window = window;
        notify.xconfigure.x = now.x;
        notify.xconfigure.y = now.y;
        notify.xconfigure.width = now.width;
        notify.xconfigure.height = now.height;
        notify.xconfigure.border_width = now.border_width;
        notify.xconfigure.above = None;
        notify.xconfigure.override_redirect = False;
        XSendEvent(display, window, False, StructureNotifyMask, &notify);
    }

    void snap_back_due()
    {
        const auto now = Clock::now();
        for (const auto& [when, window] : snap_backs)
            if (when <= now && mapped.contains(window))
                XResizeWindow(display, window, kept_width, kept_height);
        std::erase_if(snap_backs, [now](const auto& entry) { return entry.first <= now; });
    }

    int wait_ms() const
    {
        if (snap_backs.empty())
            return -1;
        const auto next = std::min_element(snap_backs.begin(), snap_backs.end())->first;
        return static_cast<int>(std::max<long>(0, std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count()));
    }

    void handle(const XEvent& event)
    {
        switch (event.type) {
        case MapRequest:
            map(event.xmaprequest.window);
            break;
        case ConfigureRequest:
            configure(event.xconfigurerequest);
            break;
        case DestroyNotify:
            mapped.erase(event.xdestroywindow.window);
            break;
        default:
            break; // no frames, no focus changes, no state changes: the window keeps its size
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || (std::strcmp(argv[1], "refuses") != 0 && std::strcmp(argv[1], "snaps-back") != 0)) {
        std::fprintf(stderr, "usage: keeping_window_manager refuses|snaps-back\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "keeping_window_manager: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(note_error);
    XSelectInput(display, DefaultRootWindow(display), SubstructureRedirectMask | SubstructureNotifyMask);
    XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    if (another_manager_runs) {
        std::fprintf(stderr, "keeping_window_manager: another window manager runs\n");
        return 1;
    }
    Manager manager(display, std::strcmp(argv[1], "refuses") == 0);
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            manager.handle(event);
        }
        manager.snap_back_due();
        XFlush(display);
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        if (poll(&connection, 1, manager.wait_ms()) < 0)
            return 1;
        if (connection.revents & (POLLHUP | POLLERR))
            return 0; // the X server has gone
    }
}
