// What both Linux windows make of their input for the player's handlers: a pointer
// position in device pixels of the client area to the surface's units, and typed text
// to the 16-bit character codes of key presses.
#pragma once

#include "geometry.h"

#include <cstdint>
#include <optional>

namespace kavrel {

struct PointerUnits {
    float x, y;
};

// The units the mouse handlers get for the pointer at (x, y) of a client area of
// `client` device pixels at `scale`. Over the edge the pointer gives no move, unless
// a button holds the capture: then moves anywhere count, in units beyond the
// surface's range, negative ones included. Over the drawing area of a forced size the
// pointer counts as within the fixed window.
inline std::optional<PointerUnits> pointer_units(int x, int y, geometry::Area client, int scale, bool captured)
{
    namespace g = geometry;
    const int border = g::edge * scale;
    int px = x - border, py = y - border;
    if (g::in_drawing_area(px, py, g::surface_for(client, scale), scale)) {
        px = g::paced_x(px, scale);
        py = g::paced_y(py, scale);
    } else if (!captured) {
        return std::nullopt;
    }
    return PointerUnits{g::unit_x(px, scale), g::unit_y(py, scale)};
}

// Whether (x, y) of a client area of `client` device pixels is over the drawing area.
inline bool on_drawing_area(int x, int y, geometry::Area client, int scale)
{
    namespace g = geometry;
    return g::in_drawing_area(x - g::edge * scale, y - g::edge * scale, g::surface_for(client, scale), scale);
}

// The UTF-16 code units of UTF-8 `text`, as key presses' character codes; a malformed
// sequence gives none. Control characters are not text: they give nothing either.
template <typename Each> void for_each_code(const char* text, Each each)
{
    const auto* at = reinterpret_cast<const unsigned char*>(text);
    while (*at) {
        char32_t code = *at;
        int more = code < 0x80 ? 0 : (code & 0xE0) == 0xC0 ? 1 : (code & 0xF0) == 0xE0 ? 2 : (code & 0xF8) == 0xF0 ? 3 : -1;
        if (more < 0)
            return;
        code &= more == 0 ? 0x7F : 0x3F >> more;
        ++at;
        for (; more > 0; --more, ++at) {
            if ((*at & 0xC0) != 0x80)
                return;
            code = code << 6 | (*at & 0x3F);
        }
        if (code < 0x20 || code == 0x7F)
            continue;
        if (code >= 0x10000) {
            each(static_cast<std::int16_t>(0xD800 + ((code - 0x10000) >> 10)));
            each(static_cast<std::int16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            each(static_cast<std::int16_t>(code));
        }
    }
}

} // namespace kavrel
