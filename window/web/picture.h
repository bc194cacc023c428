// A decoded frame of the web backend: an image bitmap that the browser decoded and
// keeps, known here by its place in the page's table of pictures. Showing it is one
// drawImage onto the canvas; its pixels never pass through the program.
#pragma once

#include "window.h"

#include <array>
#include <span>

struct kavrel::Picture {
    explicit Picture(int decoded) : bitmap(decoded) {}
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    ~Picture();

    int bitmap; // index into the page's table of image bitmaps
};

namespace kavrel {

// Has the browser decode each JPEG file into an image bitmap, all at once, and waits
// for them. Throws, naming the file, when one does not decode to a 512 x 384 picture.
std::array<PictureHandle, 24> decode_frames(std::span<const std::span<const unsigned char>> files);

} // namespace kavrel
