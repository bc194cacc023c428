// The sunken edge around the drawing area, as the tests judge it in a grab of the
// client area: its lines, numbered as at 96 dpi, each `scale` device pixels wide.
#pragma once

#include "colours.h"
#include "x_session.h"

#include <cstdint>
#include <string>

namespace kavrel::e2e {

struct EdgeColours {
    std::uint32_t outer_left_top, inner_left_top, inner_right, outer_right;
};
inline constexpr EdgeColours edge_colours{edge_outer_left_top, edge_inner_left_top, edge_inner_right,
                                          edge_outer_right};

// The faults of each line of the edge, away from the corners where the lines meet:
// the first wrong pixel of each, or empty when there is none. A pixel is right when
// each of its channels is within `tolerance` of the line's colour (a compositor that
// filters what it scales moves them a little).
std::string edge_faults(const Image& client, int scale = 1, const EdgeColours& colours = edge_colours,
                        int tolerance = 0);

} // namespace kavrel::e2e
