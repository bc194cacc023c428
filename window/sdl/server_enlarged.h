// Frames enlarged by the X server on a scaled desktop: each frame goes to the server once,
// at its own size, and every showing is one request that has the server enlarge it,
// nearest neighbour, each frame pixel an exact scale x scale block. The player then
// neither writes nor sends the scale-squared pixels of every frame: at scale 8 that
// is 50 MB a frame it would otherwise fill and the server copy.
#pragma once

#include "window.h"

#include <SDL.h>

#include <memory>

namespace kavrel {

class ServerEnlarged {
public:
    // None where SDL does not run on X11, the server has no RENDER extension, or the
    // window's visual does not hold `frame_format`'s pixels as they are.
    static std::unique_ptr<ServerEnlarged> create(SDL_Window* window, Uint32 frame_format, int scale);
    ~ServerEnlarged();
    ServerEnlarged(const ServerEnlarged&) = delete;
    ServerEnlarged& operator=(const ServerEnlarged&) = delete;

    // Draws `frame` enlarged with its top-left pixel at `target`'s corner, as much of
    // it as falls within `target`'s size, and returns the part of the window it
    // covers. A frame goes to the server the first time it is shown. The requests are
    // sent by the next flush or round trip on SDL's connection.
    SDL_Rect show(const SDL_Surface* frame, const SDL_Rect& target);

private:
    struct Server;
    explicit ServerEnlarged(std::unique_ptr<Server> server);
    std::unique_ptr<Server> server_;
};

} // namespace kavrel
