// The 24 frame files, frame00.jpg to frame23.jpg, embedded in the executable.
#pragma once

#include <span>

namespace kavrel {

std::span<const std::span<const unsigned char>> frame_files();

} // namespace kavrel
