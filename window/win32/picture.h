// A decoded frame of the Win32 backend: a 32-bit BGR DIB section, so that showing it
// is one plain BitBlt onto the surface.
#pragma once

#include "window.h"

#include <windows.h>

#include <array>
#include <span>

struct kavrel::Picture {
    explicit Picture(HBITMAP decoded) : bitmap(decoded) {}
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    ~Picture() { DeleteObject(bitmap); }

    HBITMAP bitmap;
};

namespace kavrel {

// Decodes each JPEG file with the system's decoder into a DIB section. Throws, naming
// the file, when one does not decode to a 512 x 384 picture. COM must be initialised.
std::array<PictureHandle, 24> decode_frames(std::span<const std::span<const unsigned char>> files);

} // namespace kavrel
