// Decoding the embedded frames with TurboJPEG, straight into the display's format.
#include "picture.h"

#include "geometry.h"

#include <sys/mman.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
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

// All 24 frames in one block, on huge pages where the system offers them: touching
// 18 MB of fresh memory 4 kB at a time costs more at start-up than decoding it.
std::shared_ptr<void> frame_block(std::size_t bytes)
{
    constexpr std::size_t huge_page = 2 << 20;
    const std::size_t size = (bytes + huge_page - 1) / huge_page * huge_page;
    void* block = std::aligned_alloc(huge_page, size);
    if (!block)
        throw std::bad_alloc();
    madvise(block, size, MADV_HUGEPAGE); // only a hint: small pages work too, just slower
    return {block, std::free};
}

// Decodes `file` into `pixels`, one frame's worth of `pixel_format`, and wraps them in
// a surface that leaves the pixels to their owner.
SDL_Surface* decode(tjhandle decoder, std::span<const unsigned char> file, Uint32 pixel_format,
                    unsigned char* pixels)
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

    const int pitch = width * static_cast<int>(SDL_BYTESPERPIXEL(pixel_format));
    if (tjDecompress2(decoder, file.data(), static_cast<unsigned long>(file.size()), pixels, width, pitch,
                      height, turbo_format(pixel_format), TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING) != 0)
        throw std::runtime_error(tjGetErrorStr2(decoder));
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels, width, height, 32, pitch, pixel_format);
    if (!surface)
        throw std::runtime_error(SDL_GetError());
    return surface;
}

} // namespace

std::array<PictureHandle, 24> decode_frames(std::span<const std::span<const unsigned char>> files,
                                            Uint32 pixel_format, SDL_Renderer* renderer)
{
    if (turbo_format(pixel_format) == TJPF_UNKNOWN)
        pixel_format = SDL_PIXELFORMAT_RGB888; // SDL converts on each blit: slower, still right

    Decoder decoder(tjInitDecompress());
    if (!decoder)
        throw std::runtime_error(std::string("cannot start the JPEG decoder: ") + tjGetErrorStr2(nullptr));
    if (files.size() != 24)
        throw std::runtime_error("expected 24 frames, got " + std::to_string(files.size()));

    const std::size_t frame_bytes = std::size_t{geometry::frame_width} * geometry::frame_height *
                                    SDL_BYTESPERPIXEL(pixel_format);
    const std::shared_ptr<void> block = frame_block(frame_bytes * files.size());
    std::array<PictureHandle, 24> pictures;
    for (std::size_t i = 0; i < files.size(); ++i) {
        unsigned char* pixels = static_cast<unsigned char*>(block.get()) + i * frame_bytes;
        try {
            SDL_Surface* surface = decode(decoder.get(), files[i], pixel_format, pixels);
            SDL_Texture* texture = renderer ? SDL_CreateTextureFromSurface(renderer, surface) : nullptr;
            if (texture)
                SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest); // blocks, never smoothed
            if (renderer && !texture) {
                SDL_FreeSurface(surface);
                throw std::runtime_error(std::string("cannot upload it: ") + SDL_GetError());
            }
            pictures[i] = std::make_shared<const Picture>(static_cast<int>(i), surface, texture, block);
        } catch (const std::exception& error) {
            throw std::runtime_error(file_name(i) + ": " + error.what());
        }
    }
    return pictures;
}

std::array<PictureHandle, 24> pictures_kept_elsewhere()
{
    std::array<PictureHandle, 24> pictures;
    for (std::size_t i = 0; i < pictures.size(); ++i)
        pictures[i] = std::make_shared<const Picture>(static_cast<int>(i), nullptr, nullptr, nullptr);
    return pictures;
}

} // namespace kavrel
