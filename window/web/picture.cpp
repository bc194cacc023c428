// Decoding the embedded frames with the browser's own decoder (createImageBitmap).
#include "picture.h"

#include "geometry.h"

#include <emscripten.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace kavrel {

namespace {

// What the browser made of one file: the bitmap's index, or -1, and its size.
struct Decoded {
    std::int32_t bitmap;
    std::int32_t width;
    std::int32_t height;
};

// Decodes `count` files, given as addresses and sizes, in parallel, and waits for all
// of them (Asyncify: the page runs meanwhile). Colour management is off: the files
// carry no profile, and their pixels are shown as they are. A failure is written into
// the results, never thrown, so the wait always ends.
EM_ASYNC_JS(void, browser_decode, (const std::uint32_t* addresses, const std::uint32_t* sizes, int count,
                                   Decoded* results), {
    const files = [];
    for (let i = 0; i < count; i++) {
        const start = HEAPU32[(addresses >> 2) + i];
        files.push(new Blob([HEAPU8.slice(start, start + HEAPU32[(sizes >> 2) + i])], { type: "image/jpeg" }));
    }
    const options = { colorSpaceConversion: "none", premultiplyAlpha: "none" };
    const settled = await Promise.allSettled(files.map(file => createImageBitmap(file, options)));
    Module.pictures = Module.pictures || [];
    settled.forEach((result, i) => {
        const at = (results >> 2) + 3 * i;
        if (result.status !== "fulfilled") {
            HEAP32[at] = -1;
            return;
        }
        HEAP32[at] = Module.pictures.push(result.value) - 1;
        HEAP32[at + 1] = result.value.width;
        HEAP32[at + 2] = result.value.height;
    });
});

EM_JS(void, browser_close_picture, (int bitmap), {
    Module.pictures[bitmap].close();
    Module.pictures[bitmap] = null;
});

std::string file_name(std::size_t index)
{
    char name[16];
    std::snprintf(name, sizeof name, "frame%02zu.jpg", index);
    return name;
}

} // namespace

Picture::~Picture() { browser_close_picture(bitmap); }

std::array<PictureHandle, 24> decode_frames(std::span<const std::span<const unsigned char>> files)
{
    if (files.size() != 24)
        throw std::runtime_error("expected 24 frames, got " + std::to_string(files.size()));

    std::vector<std::uint32_t> addresses, sizes;
    for (const auto& file : files) {
        addresses.push_back(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(file.data())));
        sizes.push_back(static_cast<std::uint32_t>(file.size()));
    }
    std::vector<Decoded> results(files.size());
    browser_decode(addresses.data(), sizes.data(), static_cast<int>(files.size()), results.data());

    // Every bitmap made is owned first, so a failure below still closes them all.
    std::array<PictureHandle, 24> pictures;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (results[i].bitmap >= 0)
            pictures[i] = std::make_shared<const Picture>(results[i].bitmap);
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Decoded& result = results[i];
        if (result.bitmap < 0)
            throw std::runtime_error(file_name(i) + ": not a picture the browser can decode");
        if (result.width != geometry::frame_width || result.height != geometry::frame_height)
            throw std::runtime_error(file_name(i) + ": not 512 x 384 but " + std::to_string(result.width) + " x " +
                                     std::to_string(result.height));
    }
    return pictures;
}

} // namespace kavrel
