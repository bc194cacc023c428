// libFuzzer target for the frame decoder. Most inputs go straight to the decode of
// one frame, the part that meets the file's bytes: decode_frames takes 18 MB of fresh
// memory per call, which AddressSanitizer's allocator turns into a few dozen calls a
// second. Every 1024th input goes through decode_frames as frame00.jpg, followed by
// the real frames, so the wrapper's error path and the release of a partly filled set
// run too. The input's size picks the pixel format, so each format a window surface can
// have gets its turn.
#include "picture.cpp" // the single-frame decode lives in its unnamed namespace

#include "frame_files.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace {

constexpr std::array direct_formats{
    SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_BGR888,
    SDL_PIXELFORMAT_ABGR8888, SDL_PIXELFORMAT_RGB24, SDL_PIXELFORMAT_BGR24,
};

void decode_one(std::span<const unsigned char> file, Uint32 format)
{
    static const kavrel::Decoder decoder(tjInitDecompress());
    static std::vector<unsigned char> pixels(std::size_t{kavrel::geometry::frame_width} *
                                             kavrel::geometry::frame_height * 4);
    SDL_FreeSurface(kavrel::decode(decoder.get(), file, format, pixels.data()));
}

void decode_set(std::span<const unsigned char> file, Uint32 format)
{
    std::array<std::span<const unsigned char>, 24> files{};
    const auto frames = kavrel::frame_files();
    std::copy(frames.begin(), frames.end(), files.begin());
    files[0] = file;
    kavrel::decode_frames(files, format);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const unsigned char> file(data, size);
    try {
        // Picked by a hash of the whole input, not its size: most mutations keep the
        // size, so a file chosen by it would bring its offspring along.
        const std::size_t pick = std::hash<std::string_view>{}({reinterpret_cast<const char*>(data), size});
        if (pick % 1024 == 0)
            decode_set(file, pick % 2048 ? SDL_PIXELFORMAT_RGB565 : SDL_PIXELFORMAT_RGB888); // 565: no direct decode
        else
            decode_one(file, direct_formats[size % direct_formats.size()]);
    } catch (const std::runtime_error&) {
        // A refused file is the expected outcome; anything else is a finding.
    }
    return 0;
}
