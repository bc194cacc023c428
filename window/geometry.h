// The fixed geometry of the main window and its display surface, shared by every
// backend. Everything else is derived from these few numbers.
#pragma once

#include <array>

namespace kavrel::geometry {

inline constexpr int client_width = 512;
inline constexpr int client_height = 384;

// The surface is twice as tall as the window: only its upper half is inside the
// window, yet its 384 units of height span the whole of it. So the pointer's y runs
// only to about 192 over the visible part, which is what sets the slowest pace.
inline constexpr int surface_width = client_width;
inline constexpr int surface_height = 2 * client_height;
inline constexpr int edge = 2; // sunken edge on all four sides

inline constexpr int drawing_width = surface_width - 2 * edge;   // 508
inline constexpr int drawing_height = surface_height - 2 * edge; // 764
inline constexpr int unit_width = 512;
inline constexpr int unit_height = 384;

inline constexpr int frame_width = 512;
inline constexpr int frame_height = 384;

// On a scaled desktop every length above is `scale` device pixels to the pixel: the
// window, the frame and the edge are the size they are on a 96-dpi desktop, and each
// frame pixel is a scale x scale block. The scale is the desktop's dpi over 96,
// rounded to the nearest whole number, halves up (150 % gives 2, 125 % gives 1). No
// desktop scales beyond 800 %: a larger dpi is garbage, and counts as none.
inline constexpr int most_scale = 8;
inline int scale_for_dpi(double dpi)
{
    const double scale = dpi / 96 + 0.5;
    return scale >= 2 && scale < most_scale + 1 ? static_cast<int>(scale) : 1;
}

// Device-pixel offset in the drawing area to surface units, as the mouse handlers get
// them: a place on the picture gives the same units at every scale.
inline constexpr float unit_x(int px, int scale = 1)
{
    return static_cast<float>(px) * unit_width / static_cast<float>(drawing_width * scale);
}
inline constexpr float unit_y(int py, int scale = 1)
{
    return static_cast<float>(py) * unit_height / static_cast<float>(drawing_height * scale);
}

// A size in pixels.
struct Area {
    int width = 0;
    int height = 0;
    bool operator==(const Area&) const = default;
};

inline constexpr Area fixed_client{client_width, client_height};

inline constexpr Area scaled(Area area, int scale) { return {area.width * scale, area.height * scale}; }

// The surface for a client area of another size, should a window manager force one on
// the window: as wide as the client area and never shorter than its own 768 pixels, so
// its bottom edge stays below a window of the fixed size, and the unit scale is kept.
inline constexpr Area surface_for(Area client, int scale = 1)
{
    const int height = surface_height * scale;
    return {client.width, client.height > height ? client.height : height};
}

// The part of the drawing area inside the client area: where the frame may show.
inline constexpr Area visible_for(Area client, int scale = 1)
{
    const Area surface = surface_for(client, scale);
    const int border = edge * scale;
    const int bottom = client.height < surface.height - border ? client.height : surface.height - border;
    return {surface.width - 2 * border, bottom - border};
}
// At the fixed size: 508 x 382, the bottom edge lies below the window.
inline constexpr int visible_width = visible_for(fixed_client).width;
inline constexpr int visible_height = visible_for(fixed_client).height;

// A forced size larger than the fixed one shows more of the drawing area than the fixed
// window's 508 x 382 pixels. A pointer over that part counts as over the nearest pixel
// the fixed window shows, so the pace keeps its range, slowest at the lower right of
// the picture (about 511 x 191.5 units), however large the window.
inline constexpr int paced_x(int px, int scale = 1)
{
    return px < visible_width * scale ? px : visible_width * scale - 1;
}
inline constexpr int paced_y(int py, int scale = 1)
{
    return py < visible_height * scale ? py : visible_height * scale - 1;
}
static_assert(unit_x(paced_x(1275)) < 511.0f && unit_y(paced_y(1021)) < 191.6f,
              "a 1280 x 1024 window keeps the fixed window's slowest pace");
static_assert(unit_x(paced_x(2555, 2), 2) < 511.5f && unit_y(paced_y(2043, 2), 2) < 191.8f,
              "and so does a 2560 x 2048 one at scale 2");

inline constexpr bool in_drawing_area(int px, int py, Area surface = {surface_width, surface_height},
                                       int scale = 1)
{
    const int border = edge * scale;
    return px >= 0 && px < surface.width - 2 * border && py >= 0 && py < surface.height - 2 * border;
}

// The sunken edge: outer and inner lines of the top/left and bottom/right sides.
struct Rgb {
    unsigned char r, g, b;
};
inline constexpr Rgb edge_outer_top_left{160, 160, 160};
inline constexpr Rgb edge_inner_top_left{105, 105, 105};
inline constexpr Rgb edge_inner_bottom_right{227, 227, 227};
inline constexpr Rgb edge_outer_bottom_right{255, 255, 255};
inline constexpr Rgb control_face{240, 240, 240};

// The four shades of the edge's lines. Windows draws them in its own 3D colours, which
// the Rgb values above are by default.
enum class Shade { outer_top_left, inner_top_left, inner_bottom_right, outer_bottom_right };
inline constexpr Rgb rgb(Shade shade)
{
    constexpr Rgb colours[] = {edge_outer_top_left, edge_inner_top_left, edge_inner_bottom_right,
                               edge_outer_bottom_right};
    return colours[static_cast<int>(shade)];
}

// One line of the edge: a rectangle in the surface's pixels.
struct EdgeLine {
    int x, y, width, height;
    Shade shade;
};

// The edge of a surface of `surface` pixels, each line `s` pixels wide, in the order
// they are painted: where two lines meet, the later one shows.
inline constexpr std::array<EdgeLine, 8> edge_lines(Area surface, int s = 1)
{
    const int w = surface.width, h = surface.height;
    return {{
        {0, 0, w - s, s, Shade::outer_top_left},
        {0, 0, s, h - s, Shade::outer_top_left},
        {s, s, w - 3 * s, s, Shade::inner_top_left},
        {s, s, s, h - 3 * s, Shade::inner_top_left},
        {w - 2 * s, s, s, h - 2 * s, Shade::inner_bottom_right},
        {s, h - 2 * s, w - 3 * s, s, Shade::inner_bottom_right},
        {w - s, 0, s, h, Shade::outer_bottom_right},
        {0, h - s, w, s, Shade::outer_bottom_right},
    }};
}

inline constexpr const char* caption =
    "Dravelin KavrelVersion,Daz  Use: SpaceBar + - / * mouse , .  ESC to Quit";

} // namespace kavrel::geometry
