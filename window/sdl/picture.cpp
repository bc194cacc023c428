// Decoding the embedded frames with TurboJPEG, straight into the display's format.
#include "picture.h"

#include "geometry.h"

#include <turbojpeg.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace kavrel {

namespace {

// The TurboJPEG layout that matches an SDL pixel format byte for byte.
int turbo_format(Uint32 pixel_format)
{
    switch (pixel_format) {
    case SDL_PIXELFORMAT_RGB888:   return TJPF_BGRX; // 0x00RRGGBB words, little-endian
    case SDL_PIXELFORMAT_ARGB8888: return TJPF_BGRA;
    case SDL_PIXELFORMAT_BGR888:   return TJPF_RGBX;
    case SDL_PIXELFORMAT_ABGR8888: return TJPF_RGBA;
    case SDL_PIXELFORMAT_RGB24:    return TJPF_BGR;
    case SDL_PIXELFORMAT_BGR24:    return TJPF_RGB;
    default:                       return TJPF_UNKNOWN;
    }
}

struct DecoderCloser {
    void operator()(void* decoder) const { tjDestroy(decoder); }
};
using Decoder = std::unique_ptr<void, DecoderCloser>;

std::string file_name(std::size_t index)
{
    char name[16];
    std::snprintf(name, sizeof name, "frame%02zu.jpg", index);
    return name;
}

SDL_Surface* decode(tjhandle decoder, std::span<const unsigned char> file, Uint32 pixel_format)
{
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(decoder, file.data(), static_cast<unsigned long>(file.size()), &width,
                            &height, &subsampling, &colorspace) != 0)
        throw std::runtime_error(tjGetErrorStr2(decoder));
    if (width != geometry::frame_width || height != geometry::frame_height)
        throw std::runtime_error("not 512 x 384 but " + std::to_string(width) + " x " +
                                 std::to_string(height));
    if (colorspace == TJCS_GRAY)
        throw std::runtime_error("not a colour picture");

    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, pixel_format);
    if (!surface)
        throw std::runtime_error(SDL_GetError());
    if (tjDecompress2(decoder, file.data(), static_cast<unsigned long>(file.size()),
                      static_cast<unsigned char*>(surface->pixels), width, surface->pitch, height,
                      turbo_format(pixel_format), TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING) != 0) {
        SDL_FreeSurface(surface);
        throw std::runtime_error(tjGetErrorStr2(decoder));
    }
    return surface;
}

} // namespace

std::array<PictureHandle, 24> decode_frames(std::span<const std::span<const unsigned char>> files,
                                            Uint32 pixel_format)
{
    if (turbo_format(pixel_format) == TJPF_UNKNOWN)
        pixel_format = SDL_PIXELFORMAT_RGB888; // SDL converts on each blit: slower, still right

    Decoder decoder(tjInitDecompress());
    if (!decoder)
        throw std::runtime_error(std::string("cannot start the JPEG decoder: ") + tjGetErrorStr2(nullptr));
    if (files.size() != 24)
        throw std::runtime_error("expected 24 frames, got " + std::to_string(files.size()));

    std::array<PictureHandle, 24> pictures;
    for (std::size_t i = 0; i < files.size(); ++i) {
        try {
            pictures[i] = std::make_shared<const Picture>(decode(decoder.get(), files[i], pixel_format));
        } catch (const std::exception& error) {
            throw std::runtime_error(file_name(i) + ": " + error.what());
        }
    }
    return pictures;
}

} // namespace kavrel
