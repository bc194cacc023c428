// The colours the tests look for in the window, as 0xRRGGBB: the sunken edge around the
// drawing area, the face of a window wider than the picture, and the cover the tests put
// over the window to make it draw itself again.
#pragma once

#include <cstdint>

namespace kavrel::e2e {

inline constexpr std::uint32_t edge_outer_left_top = 0xA0A0A0; // rgb(160, 160, 160)
inline constexpr std::uint32_t edge_inner_left_top = 0x696969; // rgb(105, 105, 105)
inline constexpr std::uint32_t edge_inner_right = 0xE3E3E3;    // rgb(227, 227, 227)
inline constexpr std::uint32_t edge_outer_right = 0xFFFFFF;    // rgb(255, 255, 255)
inline constexpr std::uint32_t control_face = 0xF0F0F0;        // rgb(240, 240, 240)
inline constexpr std::uint32_t cover_magenta = 0xFF00FF;       // in no frame, edge or face

} // namespace kavrel::e2e
