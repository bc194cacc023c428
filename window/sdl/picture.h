// A decoded frame of the SDL backend: a surface in the window surface's own pixel
// format, so that showing it is one plain copy; on a screen that the window surface
// cannot serve, also a texture of the renderer that shows it instead. On X11 frames
// stay at their own 512 x 384 at every desktop scale and are enlarged as they are
// shown (see server_enlarged.h), so memory and start-up do not grow with the scale.
// In the Wayland window a picture is only its place among the 24: its pixels are the
// compositor's buffer of that frame (see window/wayland/frames.h).
#pragma once

#include "window.h"

#include <SDL.h>

#include <array>
#include <memory>
#include <span>

struct kavrel::Picture {
    Picture(int place, SDL_Surface* decoded, SDL_Texture* uploaded, std::shared_ptr<void> pixel_block)
        : index(place), surface(decoded), texture(uploaded), block(std::move(pixel_block)) {}
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    ~Picture()
    {
        if (texture)
            SDL_DestroyTexture(texture);
        SDL_FreeSurface(surface);
    }

    int index;                   // 0 to 23, the frame's place in the cycle
    SDL_Surface* surface;        // none where the display server holds the pixels
    SDL_Texture* texture;        // only with a renderer, uploaded once at start
    std::shared_ptr<void> block; // holds the surface's pixels; all 24 frames share it
};

namespace kavrel {

// Decodes each JPEG file into a picture in `pixel_format` and uploads it to `renderer`
// when there is one, as a texture enlarged without smoothing. Throws, naming the file,
// when one does not decode to a 512 x 384 colour picture or cannot be uploaded.
std::array<PictureHandle, 24> decode_frames(std::span<const std::span<const unsigned char>> files,
                                            Uint32 pixel_format, SDL_Renderer* renderer = nullptr);

// The 24 pictures without pixels in the process, for a display server that keeps them.
std::array<PictureHandle, 24> pictures_kept_elsewhere();

} // namespace kavrel
