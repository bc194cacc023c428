// Frames enlarged by the X server on a scaled desktop: each frame goes to the server once,
// at its own size, and every showing is one request that has the server enlarge it,
// nearest neighbour, each frame pixel an exact scale x scale block. The player then
// neither writes nor sends the scale-squared pixels of every frame: at scale 8 that
// is 50 MB a frame it would otherwise fill and the server copy.
#pragma once

#include "server_frames.h"

#include <SDL.h>

#include <memory>

namespace kavrel {

class ServerEnlarged final : public ServerFrames {
public:
    // None where SDL does not run on X11, the server has no RENDER extension, or the
    // window's visual does not hold `frame_format`'s pixels as they are.
    static std::unique_ptr<ServerEnlarged> create(SDL_Window* window, Uint32 frame_format, int scale);
    ~ServerEnlarged();
    ServerEnlarged(const ServerEnlarged&) = delete;
    ServerEnlarged& operator=(const ServerEnlarged&) = delete;

    // Draws `frame` enlarged into `area` of the window, its top-left pixel at the
    // corner, as much of it as `area` holds; a frame goes to the server the first time
    // it is shown. `fill` paints `area` in one colour instead. The requests go out
    // with the next flush or round trip on SDL's connection.
    void show(const SDL_Surface* frame, const SDL_Rect& area);
    void fill(const SDL_Rect& area, Uint8 red, Uint8 green, Uint8 blue);
    // The frame, or the face before the first, in `area` only: the window surface
    // shows the face and edge around it.
    bool show(const Picture* frame, const SDL_Rect& area, geometry::Area client, int scale) override;

private:
    struct Server;
    explicit ServerEnlarged(std::unique_ptr<Server> server);
    std::unique_ptr<Server> server_;
};

} // namespace kavrel
