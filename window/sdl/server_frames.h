// Frames kept where the display server can show them: each frame goes to the display
// server once, and every showing after that is a request naming it, so the player
// neither copies nor sends a frame's pixels again. On a scaled X11 desktop the X server
// holds each frame at its own size and enlarges it as it shows it
// (server_enlarged.cpp), chosen through the window-system table.
#pragma once

#include "geometry.h"
#include "window.h"

#include <SDL.h>

namespace kavrel {

class ServerFrames {
public:
    virtual ~ServerFrames() = default;

    // Shows `frame` (none before the first: the face) with its top-left pixel at the
    // corner of `area`, as much of it as `area` holds, in a client area of `client`
    // at `scale`. Returns whether it showed the whole client area, face and edge
    // included; otherwise it showed `area` only and the window surface shows the rest.
    virtual bool show(const Picture* frame, const SDL_Rect& area, geometry::Area client, int scale) = 0;
};

} // namespace kavrel
