// Ray casting of the assembly into an RGB picture.
#pragma once

#include <cstdint>
#include <vector>

constexpr int frame_width = 512;
constexpr int frame_height = 384;

struct Image {
    int width = frame_width, height = frame_height;
    std::vector<std::uint8_t> rgb;  // rows top to bottom, three bytes a pixel
};

Image render_frame(int frame);
