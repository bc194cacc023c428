// Frames as the compositor's shared-memory buffers: each frame is drawn once into a
// wl_shm buffer of the window's size in device pixels, face and sunken edge included,
// and showing it is an attach, a damage and a commit on SDL's own surface. No copy in
// the player, no renderer, no GL. The 24 buffers are the frames' only pixels in the
// process; a change of the output's scale draws them anew at the new size.
#pragma once

#include "holders.h"
#include "server_frames.h"

#include <memory>
#include <span>

struct SDL_Window;

namespace kavrel {

// Throws as decode_frames does when a frame does not decode, and when the compositor
// offers no shared memory.
std::unique_ptr<ServerFrames> keep_frames_on_wayland(SDL_Window* window,
                                                     std::span<const std::span<const unsigned char>> files,
                                                     const Holders& holders, int scale);

} // namespace kavrel
