// Reading the committed frame files for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int frame_count = 24;
constexpr int frame_width = 512;
constexpr int frame_height = 384;

using Bytes = std::vector<std::uint8_t>;

// "frame07.jpg" for 7.
std::string frame_name(int frame);

// The whole file; empty when it cannot be read.
Bytes read_frame_file(int frame);

// RGB pixels, rows top to bottom; empty when the file does not decode to 512 x 384.
Bytes decode_frame(int frame);
