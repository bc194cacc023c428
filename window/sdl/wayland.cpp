// The SDL window as a native Wayland client. SDL 2.26 does most of it; what it leaves:
// - it picks X11 whenever DISPLAY is set as well, so a Wayland session asks for Wayland
//   first (X11 still comes second, and a driver the user chose wins);
// - the window's size is in logical units and the drawable in device pixels: their
//   ratio is the output's scale, which follows the output the window is on, and the
//   pointer arrives in logical units;
// - it drops minimum and maximum sizes set while the window is hidden, so they are set
//   again once it shows, to reach the compositor with the first picture: tiling
//   compositors float a window whose minimum is its maximum;
// - it starts text input only if a keyboard existed when it started;
// - it turns a lost compositor into a quit, which ends the run as a close would.
#include "desktop.h"
#include "geometry.h"
#include "window_system.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>

namespace kavrel {

namespace g = geometry;

namespace {

g::Area drawable_size(SDL_Window* window, SDL_Renderer* renderer)
{
    g::Area size;
    if (!renderer || SDL_GetRendererOutputSize(renderer, &size.width, &size.height) != 0)
        SDL_GetWindowSizeInPixels(window, &size.width, &size.height);
    return size;
}

// Whole output scales only: SDL 2.26 speaks no fractional scale, the compositor
// enlarges for those.
int output_scale(SDL_Window* window, SDL_Renderer* renderer, int had)
{
    int width = 0, height = 0;
    SDL_GetWindowSize(window, &width, &height);
    const g::Area drawable = drawable_size(window, renderer);
    if (width <= 0 || drawable.width <= 0)
        return had;
    const int scale = (drawable.width + width / 2) / width;
    return scale >= 1 && scale <= g::most_scale ? scale : had;
}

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

void ask_in_logical_units(SDL_Window* window, g::Area size)
{
    const int scale = output_scale(window, nullptr, 1);
    SDL_SetWindowSize(window, size.width / scale, size.height / scale);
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
    .start_scale = [] { return 1; }, // known once the window is on an output
    .scale = output_scale,
    .dress = dress_window, // SDL 2.26 sets no icon on Wayland: the desktop entry gives it
    .shown = shown,
    .size_held = size_held,
    .client_size = drawable_size,
    .ask_for_size = ask_in_logical_units,
    .quit_reported = quit_reported,
};

void prefer_wayland()
{
    const char* session = std::getenv("WAYLAND_DISPLAY");
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    // An empty choice is none; it would keep a hint of normal priority out.
    if (session && *session && (!chosen || !*chosen))
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "wayland,x11", SDL_HINT_OVERRIDE);
}

const WindowSystem& current_window_system()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && SDL_strcmp(driver, "wayland") == 0 ? wayland_system : x11_system;
}

} // namespace kavrel
