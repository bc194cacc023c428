// The SDL window as a native Wayland client. SDL 2.26 does most of it; what it leaves:
// - it picks X11 whenever DISPLAY is set as well, so a Wayland session asks for Wayland
//   first (X11 still comes second, and a driver the user chose wins);
// - it gives Wayland windows no window surface, only GL: the frames are the
//   compositor's shared-memory buffers instead (wayland_frames.cpp), drawn at the
//   output's scale, so the window's layout and the pointer stay in the window's
//   logical units at every scale, whole or fractional;
// - it drops minimum and maximum sizes set while the window is hidden, so they are set
//   again once it shows, to reach the compositor with the first picture: tiling
//   compositors float a window whose minimum is its maximum;
// - it starts text input only if a keyboard existed when it started;
// - it turns a lost compositor into a quit, which ends the run as a close would;
// - it crashes in SDL_Init on a compositor without a seat, waits for ever in SDL_Init on
//   one that accepts the connection and never answers, and gives a window no title bar
//   where neither the compositor nor a libdecor plugin draws one, saying nothing: the
//   compositor's globals are looked at first, with a deadline, and X11 chosen where it
//   helps.
#include "geometry.h"
#include "wayland_frames.h"
#include "wayland_roundtrip.h"
#include "window_system.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <wayland-client.h>

#include <dlfcn.h>
#include <limits.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kavrel {

namespace g = geometry;

namespace {

void shown(SDL_Window* window, g::Area fixed)
{
    SDL_SetWindowMinimumSize(window, fixed.width, fixed.height);
    SDL_SetWindowMaximumSize(window, fixed.width, fixed.height);
    // A keyboard that came after SDL started (a compositor's seat gains one late, or a
    // keyboard is plugged in) would otherwise give key presses without their text.
    SDL_StartTextInput();
}

bool size_held(SDL_Window* window)
{
    return (SDL_GetWindowFlags(window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED)) != 0;
}

g::Area logical_size(SDL_Window* window, SDL_Renderer*)
{
    g::Area size;
    SDL_GetWindowSize(window, &size.width, &size.height);
    return size;
}

// The compositor went away when the connection holds an error: SDL's own close and a
// compositor's close request leave none.
void quit_reported(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WAYLAND ||
        wl_display_get_error(info.info.wl.display) == 0)
        return;
    const char* name = std::getenv("WAYLAND_DISPLAY");
    std::fprintf(stderr, "kavrel: lost the display %s\n", name && *name ? name : "wayland-0");
    std::_Exit(EXIT_FAILURE);
}

} // namespace

const WindowSystem wayland_system{
    .window_flags = SDL_WINDOW_ALLOW_HIGHDPI,
    .pointer_in_window_units = true,
    .server_shows_all = true,
    // The layout is in logical units: the buffers follow the output's scale themselves.
    .start_scale = [] { return 1; },
    .scale = [](SDL_Window*, SDL_Renderer*, int) { return 1; },
    .dress = [](SDL_Window*, SDL_Surface*) {}, // SDL 2.26 sets no icon on Wayland: the desktop entry gives it
    .shown = shown,
    .size_held = size_held,
    .client_size = logical_size,
    .ask_for_size = [](SDL_Window* window, g::Area size) { SDL_SetWindowSize(window, size.width, size.height); },
    .keep_frames = keep_frames_on_wayland,
    .quit_reported = quit_reported,
};

namespace {

// What SDL 2.26 needs of a compositor that it does not check itself, looked at on a
// short connection of our own before SDL_Init.
struct Compositor {
    bool connected = false;  // the socket took the connection
    bool reached = false;    // and the compositor answered in time
    bool seat = false;       // without one SDL crashes inside SDL_Init
    bool decorations = false; // the compositor draws title bars (xdg-decoration)
};

Compositor look_at_compositor()
{
    Compositor found;
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return found;
    static const wl_registry_listener listener{
        .global =
            [](void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
                auto& seen = *static_cast<Compositor*>(data);
                seen.seat = seen.seat || std::strcmp(interface, "wl_seat") == 0;
                seen.decorations = seen.decorations || std::strcmp(interface, "zxdg_decoration_manager_v1") == 0;
            },
        .global_remove = [](void*, wl_registry*, uint32_t) {},
    };
    found.connected = true;
    wl_event_queue* queue = wl_display_create_queue(display);
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    wl_registry* registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    wl_registry_add_listener(registry, &listener, &found);
    found.reached = roundtrip_within(display, queue, compositor_patience);
    wl_registry_destroy(registry);
    wl_event_queue_destroy(queue);
    wl_display_disconnect(display);
    return found;
}

// Where a compositor draws no title bars, SDL has libdecor draw one, through a plugin
// in libdecor's folder beside the library itself (or LIBDECOR_PLUGIN_DIR); without
// one it falls back silently to none.
bool libdecor_can_draw()
{
    std::string folder;
    if (const char* chosen = std::getenv("LIBDECOR_PLUGIN_DIR"); chosen && *chosen) {
        folder = chosen;
    } else {
        void* library = dlopen("libdecor-0.so.0", RTLD_LAZY | RTLD_LOCAL);
        if (!library)
            return false;
        char origin[PATH_MAX] = "";
        const bool found = dlinfo(library, RTLD_DI_ORIGIN, origin) == 0;
        dlclose(library);
        if (!found)
            return false;
        folder = std::string(origin) + "/libdecor/plugins-1";
    }
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename();
        if (name.rfind("libdecor-", 0) == 0 && name.ends_with(".so"))
            return true;
    }
    return false;
}

} // namespace

void prefer_wayland()
{
    const char* session = std::getenv("WAYLAND_DISPLAY");
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    const bool choice = chosen && *chosen; // an empty choice is none
    if (!session || !*session || (choice && SDL_strcasecmp(chosen, "wayland") != 0))
        return;
    const char* x11 = std::getenv("DISPLAY");
    const bool x11_there = x11 && *x11 && !choice;
    const Compositor compositor = look_at_compositor();
    if (compositor.connected && !compositor.reached) {
        // Gone or silent: SDL would wait for ever on it, or fail saying something else.
        if (!x11_there)
            throw std::runtime_error(std::string("the Wayland compositor ") + session + " does not answer");
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
        return;
    }
    if (compositor.reached && !compositor.seat) {
        if (!x11_there)
            throw std::runtime_error(std::string("the Wayland compositor ") + session +
                                     " offers no seat (no keyboard or pointer): nothing could drive the player");
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
        return;
    }
    if (compositor.reached && !compositor.decorations && !libdecor_can_draw()) {
        // No title bar, caption or close button on Wayland here: Xwayland's window has them.
        if (x11_there) {
            SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
            return;
        }
        std::fprintf(stderr, "kavrel: the compositor draws no title bars and libdecor has no plugin to draw one: "
                             "install libdecor-0-plugin-1-cairo for the window's title bar\n");
    }
    if (!choice)
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "wayland,x11", SDL_HINT_OVERRIDE);
}

const WindowSystem& current_window_system()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && SDL_strcmp(driver, "wayland") == 0 ? wayland_system : x11_system;
}

} // namespace kavrel
