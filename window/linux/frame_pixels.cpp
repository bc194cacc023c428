/*
 * Decodes one embedded JPEG frame into a caller's buffer of 512 x 384 words. decode_frame checks
 * that there are 24 files, opens its own TurboJPEG decompressor for the call and passes file
 * `index` to decode. decode checks the header before any pixel is written. Every failure, the
 * decoder's own included, is rethrown with the file's name in front.
 */
#include "frame_pixels.h"

#include "geometry.h"

#include <turbojpeg.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace kavrel {

namespace {

// Lets unique_ptr destroy the decoder whether decode_frame returns or throws.
struct DecoderCloser {
    void operator()(void* decoder) const { tjDestroy(decoder); }
};

void decode(tjhandle decoder, std::span<const unsigned char> file, std::uint32_t* pixels)
{
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(decoder, file.data(), static_cast<unsigned long>(file.size()), &width, &height,
                            &subsampling, &colorspace) != 0)
        throw std::runtime_error(tjGetErrorStr2(decoder));
    // Checked before decompressing: the row pitch of width * 4 bytes and the height then fit the
    // 512 x 384-word buffer.
    if (width != geometry::frame_width || height != geometry::frame_height)
        throw std::runtime_error("not 512 x 384 but " + std::to_string(width) + " x " + std::to_string(height));
    if (colorspace == TJCS_GRAY)
        throw std::runtime_error("not a colour picture");
    // 0x00RRGGBB little-endian words are B, G, R, X in memory.
    if (tjDecompress2(decoder, file.data(), static_cast<unsigned long>(file.size()),
                      reinterpret_cast<unsigned char*>(pixels), width, width * 4, height, TJPF_BGRX,
                      TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING) != 0)
        throw std::runtime_error(tjGetErrorStr2(decoder));
}

} // namespace

void decode_frame(std::span<const std::span<const unsigned char>> files, std::size_t index, std::uint32_t* pixels)
{
    char name[16];
    // Index 7 gives frame07.jpg. The name is built before the try so that the catch can name the
    // file.
    std::snprintf(name, sizeof name, "frame%02zu.jpg", index);
    std::unique_ptr<void, DecoderCloser> decoder(tjInitDecompress());
    if (!decoder)
        throw std::runtime_error(std::string("cannot start the JPEG decoder: ") + tjGetErrorStr2(nullptr));
    try {
        // Checked inside the try so that this error is named too.
        if (files.size() != 24)
            throw std::runtime_error("expected 24 frames, got " + std::to_string(files.size()));
        decode(decoder.get(), files[index], pixels);
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string(name) + ": " + error.what());
    }
}

} // namespace kavrel
