// What the SDL window needs of the windowing system beneath SDL beyond what SDL does:
// X11's resources, error table and window manager (desktop.cpp), and its way of
// keeping the frames where the display server can show them (server_frames.h). The
// window takes it once, when it is made, and calls only these. (On Wayland the window
// is not SDL's but our own: window/wayland/.)
#pragma once

#include "geometry.h"
#include "holders.h"
#include "server_frames.h"

#include <SDL_stdinc.h>

#include <memory>
#include <span>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Surface;

namespace kavrel {

struct WindowSystem {
    Uint32 window_flags; // added to SDL_WINDOW_HIDDEN when the window is made

    // Device pixels to a frame pixel, read before the window is made.
    int (*start_scale)();
    // The same once the window shows, given the one it had: it may follow the output.
    int (*scale)(SDL_Window* window, SDL_Renderer* renderer, int had);
    // The icon and class of the window; the frame is frame 0.
    void (*dress)(SDL_Window* window, SDL_Surface* frame);
    // What the window needs right after it was shown, `fixed` the size it was made at.
    void (*shown)(SDL_Window* window, geometry::Area fixed);
    // Whether the window system holds the window at a size of its own (fullscreen, maximised).
    bool (*size_held)(SDL_Window* window);
    // The client area in device pixels, as the window system has it now.
    geometry::Area (*client_size)(SDL_Window* window, SDL_Renderer* renderer);
    // Asks for the client area `size` (device pixels) back, returning at once.
    void (*ask_for_size)(SDL_Window* window, geometry::Area size);
    // The frames kept where the display server can show them; none where the window
    // surface shows them (X11 unscaled, or a visual the frames do not fit). Made
    // before the window shows, from the decoded `holders`.
    std::unique_ptr<ServerFrames> (*keep_frames)(SDL_Window* window, std::span<const std::span<const unsigned char>> files,
                                                 const Holders& holders, int scale);
    // SDL reported a quit: ends the run with a note and status 1 when it was the
    // display that went away rather than a close asked for.
    void (*quit_reported)(SDL_Window* window);
};

extern const WindowSystem x11_system; // desktop.cpp; also any other driver the user chose

// Before SDL_Init: asks SDL for X11, unless the user chose another driver
// (SDL_VIDEODRIVER) than Wayland.
void choose_x11();

// The system SDL runs on now, after SDL_Init.
const WindowSystem& current_window_system();

} // namespace kavrel
