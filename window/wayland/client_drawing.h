// The window's client area in device pixels: the face, the sunken edge and the frame
// at any size and scale, and the frame's area of a large window copied from the
// frame's drawing at the window's fixed size (its holder), so that a full-screen
// picture never decodes or redraws the whole window.
//
// Every device pixel shows the pixel of the scale-1 client area under its centre,
// columns and rows alike. A centre that falls exactly on the boundary of two pixels
// (at 1.25, 1.5 and 1.75 some do) shows the pixel right of it, or below it. At a whole
// scale s each pixel is an exact s x s block.
#pragma once

#include "geometry.h"

#include <cstdint>
#include <span>

namespace kavrel {

// The index of the logical pixel under the centre of device pixel `index`, where
// `device` device pixels span `logical` logical ones.
constexpr int pixel_under_centre(int index, int device, int logical)
{
    return static_cast<int>((2 * static_cast<long long>(index) + 1) * logical / (2 * static_cast<long long>(device)));
}

// Draws the client area, `logical` in the window's units, into `device` pixels: the
// face and sunken edge, and the frame (none: the face alone) at the drawing area's
// corner, clipped to the part the window shows.
void draw_client(std::uint32_t* out, geometry::Area device, geometry::Area logical, const std::uint32_t* frame);

// A span of device pixels [first, end) along one side.
struct DeviceSpan {
    int first = 0, end = 0;
    bool operator==(const DeviceSpan&) const = default;
};

// The device pixels whose centres lie in the frame's area of a client area of
// `logical` in `device` pixels: the columns and the rows a picture redraws.
struct FrameArea {
    DeviceSpan columns, rows;
};
FrameArea frame_area(geometry::Area device, geometry::Area logical);

// The parts of a frame that the window at its fixed size does not show, below and
// right of its visible part, as plain frame pixels: with the fixed window's drawing
// they give the whole frame.
inline constexpr int margin_right = geometry::frame_width - geometry::visible_width;   // 4 columns
inline constexpr int margin_bottom = geometry::frame_height - geometry::visible_height; // 2 rows
inline constexpr int margin_words = geometry::frame_height * margin_right + margin_bottom * geometry::frame_width;
void keep_margin(const std::uint32_t* frame, std::span<std::uint32_t, margin_words> margin);

// A frame as it is kept: its holder, the client area at the fixed size drawn into
// `holder_device` pixels, and its margin.
struct HeldFrame {
    const std::uint32_t* holder;
    geometry::Area holder_device;
    std::span<const std::uint32_t, margin_words> margin;
};

// Draws the frame into the frame's area of a client area of `logical` in `device`
// pixels (the rest untouched), as draw_client would: rows of the holder copied where
// they show the same pixels, the others gathered from it pixel by pixel.
void copy_frame_area(std::uint32_t* out, geometry::Area device, geometry::Area logical, const HeldFrame& frame);

} // namespace kavrel
