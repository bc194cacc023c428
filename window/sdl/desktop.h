// What makes the SDL window a proper desktop citizen on Linux: its icon and its
// WM_CLASS, which desktops use to match it with kavrel.desktop, and the few things it
// asks of the window manager, or does for itself where none runs.
#pragma once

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

} // namespace kavrel
