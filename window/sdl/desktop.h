// What makes the SDL window a proper desktop citizen on Linux: its icon and its
// WM_CLASS, which desktops use to match it with kavrel.desktop, and the few things it
// asks of the window manager, or does for itself where none runs.
#pragma once

#include "geometry.h"

struct SDL_Window;
struct SDL_Surface;

namespace kavrel {

// Gives `window` an icon made from `frame` (frame 0) and the class kavrel / Kavrel.
void dress_window(SDL_Window* window, SDL_Surface* frame);

// Gives the shown `window` the keyboard focus where no window manager runs, since then
// nobody else would; where one runs, the focus is the window manager's to give.
void take_focus_without_window_manager(SDL_Window* window);

// The desktop's scale, from the Xft.dpi resource that desktops which scale put in the
// X resource database: 1 where there is none, as at 96 dpi, and off X11.
int desktop_scale();

// Whether the window manager holds the window at a size of its own: fullscreen or
// maximised, which it undoes by itself.
bool size_held_by_window_manager(SDL_Window* window);

// The client area's size as the X server has it now; without X11, as SDL has it.
geometry::Area client_size(SDL_Window* window);

// Asks the window manager to give the window `size`, and returns at once. Asked through
// Xlib, not SDL: SDL would record the size as granted before any answer, so a refusal,
// which leaves the window as it was and so changes nothing SDL looks at, would leave SDL
// with a size the window does not have; and it waits up to 100 ms for the answer.
void ask_for_size(SDL_Window* window, geometry::Area size);

} // namespace kavrel
