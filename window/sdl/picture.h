// A decoded frame of the SDL backend: a surface in the window surface's own pixel
// format, so that showing it is one plain copy.
#pragma once

#include "window.h"

#include <SDL.h>

#include <array>
#include <memory>
#include <span>

struct kavrel::Picture {
    Picture(SDL_Surface* decoded, std::shared_ptr<void> pixel_block)
        : surface(decoded), block(std::move(pixel_block)) {}
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    ~Picture() { SDL_FreeSurface(surface); }

    SDL_Surface* surface;
    std::shared_ptr<void> block; // holds the surface's pixels; all 24 frames share it
};

namespace kavrel {

// Decodes each JPEG file into a picture in `pixel_format`. Throws, naming the file,
// when one does not decode to a 512 x 384 colour picture.
std::array<PictureHandle, 24> decode_frames(std::span<const std::span<const unsigned char>> files,
                                            Uint32 pixel_format);

} // namespace kavrel
