#include "desktop.h"

#include "geometry.h"
#include "picture.h"
#include "server_enlarged.h"
#include "window_system.h"
#include "x11_window_manager.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>

#include <cstdlib>

namespace kavrel {

namespace {

// The middle square of the frame, where the assembly stands, scaled down smoothly.
void set_icon(SDL_Window* window, SDL_Surface* frame)
{
    constexpr int icon_size = 64;
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormat(0, icon_size, icon_size, 32, frame->format->format);
    if (!icon)
        return; // an icon is a nicety: the window works without one
    const SDL_Rect square{(frame->w - frame->h) / 2, 0, frame->h, frame->h};
    if (SDL_SoftStretchLinear(frame, &square, icon, nullptr) == 0)
        SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
}

// The X11 side of an SDL window, where SDL runs on X11.
struct X11Window {
    Display* display = nullptr;
    ::Window window = 0;
    explicit operator bool() const { return display != nullptr; }
};

X11Window x11_window(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return {};
    return {info.info.x11.display, info.info.x11.window};
}

// SDL gives the class and the instance one and the same name; desktops look for the
// capitalised class, so set the pair ourselves.
void set_class(SDL_Window* window)
{
    const X11Window x = x11_window(window);
    if (!x)
        return;
    char name[] = "kavrel";
    char class_name[] = "Kavrel";
    XClassHint hint{name, class_name};
    XSetClassHint(x.display, x.window, &hint);
}

} // namespace

void dress_window(SDL_Window* window, SDL_Surface* frame)
{
    set_icon(window, frame);
    set_class(window);
}

void take_focus_without_window_manager(SDL_Window* window)
{
    const X11Window x = x11_window(window);
    if (x && !window_manager_runs(x.display))
        SDL_SetWindowInputFocus(window);
}

int desktop_scale()
{
    // Read before the window is made, so that it is made at its size and placed for
    // it: SDL offers the X connection only through a window, so this takes its own.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || SDL_strcmp(driver, "x11") != 0)
        return 1;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    double dpi = 96;
    // The root window's RESOURCE_MANAGER, as Xlib read it when the display was opened.
    if (const char* resources = XResourceManagerString(display)) {
        XrmInitialize();
        const XrmDatabase database = XrmGetStringDatabase(resources);
        char* type = nullptr;
        XrmValue value{};
        if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr)
            dpi = std::strtod(value.addr, nullptr);
        XrmDestroyDatabase(database);
    }
    XCloseDisplay(display);
    return geometry::scale_for_dpi(dpi);
}

bool size_held_by_window_manager(SDL_Window* window)
{
    const X11Window x = x11_window(window);
    if (!x)
        return false;
    const Atom net_wm_state = XInternAtom(x.display, "_NET_WM_STATE", False);
    const Atom held[] = {XInternAtom(x.display, "_NET_WM_STATE_FULLSCREEN", False),
                         XInternAtom(x.display, "_NET_WM_STATE_MAXIMIZED_VERT", False),
                         XInternAtom(x.display, "_NET_WM_STATE_MAXIMIZED_HORZ", False)};
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x.display, x.window, net_wm_state, 0, 64, False, XA_ATOM, &type, &format, &count,
                           &remaining, &data) != Success || !data)
        return false;
    bool found = false;
    const Atom* states = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count && !found; ++i)
        for (Atom state : held)
            found = found || states[i] == state;
    XFree(data);
    return found;
}

geometry::Area client_size(SDL_Window* window)
{
    geometry::Area size;
    const X11Window x = x11_window(window);
    XWindowAttributes attributes{};
    if (x && XGetWindowAttributes(x.display, x.window, &attributes))
        return {attributes.width, attributes.height};
    SDL_GetWindowSize(window, &size.width, &size.height);
    return size;
}

void ask_for_size(SDL_Window* window, geometry::Area size)
{
    const X11Window x = x11_window(window);
    if (!x) {
        SDL_SetWindowSize(window, size.width, size.height);
        return;
    }
    XResizeWindow(x.display, x.window, static_cast<unsigned>(size.width), static_cast<unsigned>(size.height));
    XFlush(x.display);
}

// X11, and whatever else SDL may run on that the user chose: each call falls back to
// SDL's own where it finds no X11 window.
const WindowSystem x11_system{
    .window_flags = 0,
    .start_scale = desktop_scale,
    .scale = [](SDL_Window*, SDL_Renderer*, int had) { return had; }, // Xft.dpi is read once
    .dress = dress_window,
    .shown = [](SDL_Window* window, geometry::Area) { take_focus_without_window_manager(window); },
    .size_held = size_held_by_window_manager,
    .client_size = [](SDL_Window* window, SDL_Renderer*) { return client_size(window); },
    .ask_for_size = ask_for_size,
    .keep_frames = [](SDL_Window* window, std::span<const std::span<const unsigned char>>, const Holders& holders,
                      int scale) -> std::unique_ptr<ServerFrames> {
        return ServerEnlarged::create(window, holders[0]->surface->format->format, scale);
    },
    .quit_reported = [](SDL_Window*) {}, // a lost X server never gets this far: see display.cpp
};

void choose_x11()
{
    // An empty choice is none; a driver the user chose wins (SDL's Wayland driver is
    // never chosen: the Wayland window is our own).
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    if (!chosen || !*chosen || SDL_strcasecmp(chosen, "wayland") == 0)
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
}

const WindowSystem& current_window_system() { return x11_system; }

} // namespace kavrel
