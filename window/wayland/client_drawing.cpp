#include "client_drawing.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace kavrel {

namespace g = geometry;

namespace {

constexpr std::uint32_t word(g::Rgb colour)
{
    return std::uint32_t{colour.r} << 16 | std::uint32_t{colour.g} << 8 | colour.b;
}

// The first device pixel whose centre lies in logical pixel `pixel` or beyond.
int first_at_least(int pixel, int device, int logical)
{
    const long long twice = (2LL * device * pixel + logical - 1) / logical; // 2x + 1 >= this
    return static_cast<int>(std::clamp<long long>(twice / 2, 0, device));
}

// The logical rectangle the frame shows in: from the drawing area's corner, as far as
// the frame or the visible part of the drawing area goes.
struct LogicalFrame {
    int right, bottom;
};
LogicalFrame logical_frame(g::Area logical)
{
    const g::Area visible = g::visible_for(logical);
    return {g::edge + std::min(visible.width, g::frame_width), g::edge + std::min(visible.height, g::frame_height)};
}

} // namespace

void draw_client(std::uint32_t* out, g::Area device, g::Area logical, const std::uint32_t* frame)
{
    // One logical row at a time, face, edge and frame: most rows of a large window are
    // alike, and each device row that shows the same as the one above is a copy of it.
    const std::array<g::EdgeLine, 8> lines = g::edge_lines(g::surface_for(logical), 1);
    const LogicalFrame shown = logical_frame(logical);
    const auto logical_width = static_cast<std::size_t>(logical.width);
    std::vector<std::uint32_t> pixels(logical_width), last(logical_width);
    std::vector<int> column(static_cast<std::size_t>(device.width));
    for (int x = 0; x < device.width; ++x)
        column[static_cast<std::size_t>(x)] = pixel_under_centre(x, device.width, logical.width);
    const auto width = static_cast<std::size_t>(device.width);
    for (int y = 0; y < device.height; ++y) {
        std::uint32_t* row = out + static_cast<std::size_t>(y) * width;
        const int ly = pixel_under_centre(y, device.height, logical.height);
        std::fill(pixels.begin(), pixels.end(), word(g::control_face));
        for (const g::EdgeLine& line : lines)
            if (ly >= line.y && ly < line.y + line.height)
                std::fill(pixels.begin() + std::clamp(line.x, 0, logical.width),
                          pixels.begin() + std::clamp(line.x + line.width, 0, logical.width), word(g::rgb(line.shade)));
        if (frame && ly >= g::edge && ly < shown.bottom)
            std::copy(frame + static_cast<std::ptrdiff_t>(ly - g::edge) * g::frame_width,
                      frame + static_cast<std::ptrdiff_t>(ly - g::edge) * g::frame_width + (shown.right - g::edge),
                      pixels.begin() + g::edge);
        if (y > 0 && pixels == last) { // the same pixels as the row above
            std::memcpy(row, row - width, width * sizeof *row);
            continue;
        }
        for (int x = 0; x < device.width; ++x)
            row[x] = pixels[static_cast<std::size_t>(column[static_cast<std::size_t>(x)])];
        std::swap(pixels, last);
    }
}

FrameArea frame_area(g::Area device, g::Area logical)
{
    const LogicalFrame shown = logical_frame(logical);
    return {{first_at_least(g::edge, device.width, logical.width), first_at_least(shown.right, device.width, logical.width)},
            {first_at_least(g::edge, device.height, logical.height),
             first_at_least(shown.bottom, device.height, logical.height)}};
}

void keep_margin(const std::uint32_t* frame, std::span<std::uint32_t, margin_words> margin)
{
    for (int y = 0; y < g::frame_height; ++y)
        std::copy_n(frame + y * g::frame_width + g::visible_width, margin_right, margin.begin() + y * margin_right);
    std::copy_n(frame + g::visible_height * g::frame_width, margin_bottom * g::frame_width,
                margin.begin() + g::frame_height * margin_right);
}

void copy_frame_area(std::uint32_t* out, g::Area device, g::Area logical, const HeldFrame& frame)
{
    const FrameArea area = frame_area(device, logical);
    const g::Area holder = frame.holder_device;
    const int columns = area.columns.end - area.columns.first;
    if (columns <= 0)
        return;
    // For each column of the area: its frame column, and for those the holder shows,
    // a holder column showing the same pixel (the same column where it does).
    std::vector<int> frame_column(static_cast<std::size_t>(columns)), source(static_cast<std::size_t>(columns));
    int held_columns = 0; // the columns the holder shows come first
    bool same_columns = true;
    for (int i = 0; i < columns; ++i) {
        const int x = area.columns.first + i;
        const int lx = pixel_under_centre(x, device.width, logical.width);
        frame_column[static_cast<std::size_t>(i)] = lx - g::edge;
        if (lx - g::edge >= g::visible_width)
            continue;
        const bool same = x < holder.width && pixel_under_centre(x, holder.width, g::client_width) == lx;
        source[static_cast<std::size_t>(i)] = same ? x : first_at_least(lx, holder.width, g::client_width);
        same_columns = same_columns && same;
        held_columns = i + 1;
    }
    const std::uint32_t* right = frame.margin.data();
    const std::uint32_t* bottom = right + g::frame_height * margin_right;
    const auto width = static_cast<std::size_t>(device.width);
    int last_row = -1;
    for (int y = area.rows.first; y < area.rows.end; ++y) {
        std::uint32_t* row = out + static_cast<std::size_t>(y) * width + area.columns.first;
        const int ly = pixel_under_centre(y, device.height, logical.height);
        if (ly == last_row) { // the same pixels as the row above
            std::memcpy(row, row - width, static_cast<std::size_t>(columns) * sizeof *row);
            continue;
        }
        last_row = ly;
        const int fy = ly - g::edge;
        if (fy >= g::visible_height) { // below what the holder shows: the margin's rows
            const std::uint32_t* margin_row = bottom + (fy - g::visible_height) * g::frame_width;
            for (int i = 0; i < columns; ++i)
                row[i] = margin_row[frame_column[static_cast<std::size_t>(i)]];
            continue;
        }
        const bool same_row = y < holder.height && pixel_under_centre(y, holder.height, g::client_height) == ly;
        const int holder_y = same_row ? y : first_at_least(ly, holder.height, g::client_height);
        const std::uint32_t* holder_row = frame.holder + static_cast<std::size_t>(holder_y) * static_cast<std::size_t>(holder.width);
        if (same_columns) {
            std::memcpy(row, holder_row + area.columns.first, static_cast<std::size_t>(held_columns) * sizeof *row);
        } else {
            for (int i = 0; i < held_columns; ++i)
                row[i] = holder_row[source[static_cast<std::size_t>(i)]];
        }
        for (int i = held_columns; i < columns; ++i)
            row[i] = right[fy * margin_right + frame_column[static_cast<std::size_t>(i)] - g::visible_width];
    }
}

} // namespace kavrel
