// A picture in memory and the steps from a frame to an icon-sized picture of the
// assembly: decode, find the assembly on its black background, scale a square of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Rgba {
    std::uint8_t r, g, b, a;
};

struct Image {
    int width = 0, height = 0;
    std::vector<Rgba> pixels; // rows top to bottom

    const Rgba& at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
    Rgba& at(int x, int y) { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// The smallest square of the picture, centred on the assembly, that holds all of it.
struct Square {
    int x, y, size;
};

// Decodes a JPEG file, every pixel opaque. Throws std::runtime_error naming the file.
Image read_jpeg(const std::string& path);

Square find_assembly(const Image& frame);

// `size` x `size` pixels of `area`, each the mean of a grid of samples; the black
// background becomes transparent, partly so along the assembly's outline.
Image scale(const Image& frame, Square area, int size);

// An opaque `size` x `size` picture in `face` with `icon` laid over its centre: for
// launchers that cut icons to a shape of their own, which keep the middle 80 % of it.
Image on_face(const Image& icon, int size, Rgba face);
