#include "desktop.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xutil.h>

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

// SDL gives the class and the instance one and the same name; desktops look for the
// capitalised class, so set the pair ourselves.
void set_class(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    char name[] = "kavrel";
    char class_name[] = "Kavrel";
    XClassHint hint{name, class_name};
    XSetClassHint(info.info.x11.display, info.info.x11.window, &hint);
}

} // namespace

void dress_window(SDL_Window* window, SDL_Surface* frame)
{
    set_icon(window, frame);
    set_class(window);
}

} // namespace kavrel
