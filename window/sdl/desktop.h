// What makes the SDL window a proper desktop citizen on Linux: its icon and its
// WM_CLASS, which desktops use to match it with kavrel.desktop.
#pragma once

struct SDL_Window;
struct SDL_Surface;

namespace kavrel {

// Gives `window` an icon made from `frame` (frame 0) and the class kavrel / Kavrel.
void dress_window(SDL_Window* window, SDL_Surface* frame);

} // namespace kavrel
