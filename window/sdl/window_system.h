// What the SDL window needs of the windowing system beneath SDL beyond what SDL does:
// X11's resources, error table and window manager (desktop.cpp); Wayland's scale, size
// hints and lost compositor (wayland.cpp); and each one's way of keeping the frames
// where the display server can show them (server_frames.h). The window chooses one of these once, when
// it is made, by the driver SDL runs on, and calls only these.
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
    bool pointer_in_window_units; // SDL reports the pointer in units of the window size, not device pixels
    // The display server alone shows the pictures: no SDL window surface or renderer,
    // and the holders carry no pixels in the process (see keep_frames).
    bool server_shows_all;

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
    // surface shows them (X11 unscaled, or a visual the frames do not fit). `holders`
    // are decoded unless server_shows_all; then it decodes `files` itself, throwing
    // as decode_frames does. Made before the window shows.
    std::unique_ptr<ServerFrames> (*keep_frames)(SDL_Window* window, std::span<const std::span<const unsigned char>> files,
                                                 const Holders& holders, int scale);
    // SDL reported a quit: ends the run with a note and status 1 when it was the
    // display that went away rather than a close asked for.
    void (*quit_reported)(SDL_Window* window);
};

extern const WindowSystem x11_system;     // desktop.cpp; also any other driver SDL picks
extern const WindowSystem wayland_system; // wayland.cpp

// Before SDL_Init: on a Wayland session, asks SDL for Wayland first and X11 after it,
// unless the user chose a driver (SDL_VIDEODRIVER). Where the compositor offers no
// seat, or no title bar can be drawn, asks for X11 when DISPLAY is there; without it,
// throws for a missing seat and notes on stderr what to install for a title bar.
void prefer_wayland();

// The system SDL runs on now, after SDL_Init.
const WindowSystem& current_window_system();

} // namespace kavrel
