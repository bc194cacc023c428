// The Wayland window's drawing in device pixels, judged directly on a frame of unique
// colours (a compositor's screenshot is filtered): at fractional scales every device
// pixel, edge included, shows the scale-1 pixel under its centre; and a full-screen
// picture copied from the frame's buffer at the fixed size is the picture drawn whole.
#include "client_drawing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace kavrel {
namespace {

namespace g = geometry;

using Pixels = std::vector<std::uint32_t>;

// Frame pixel i has colour i + 1: no two alike, none the face's or an edge's.
Pixels unique_frame()
{
    Pixels frame(std::size_t{g::frame_width} * g::frame_height);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<std::uint32_t>(i + 1);
    return frame;
}

std::uint32_t word(g::Rgb colour) { return std::uint32_t{colour.r} << 16 | std::uint32_t{colour.g} << 8 | colour.b; }

// The pixel (x, y) of the window at its fixed size at scale 1: the frame from the
// drawing area's corner, the edge's lines over the face where the frame is not.
std::uint32_t scale_1_pixel(const Pixels& frame, int x, int y)
{
    const int fx = x - g::edge, fy = y - g::edge;
    if (fx >= 0 && fx < g::visible_width && fy >= 0 && fy < g::visible_height)
        return frame[static_cast<std::size_t>(fy * g::frame_width + fx)];
    std::uint32_t colour = word(g::control_face);
    for (const g::EdgeLine& line : g::edge_lines({g::surface_width, g::surface_height}))
        if (x >= line.x && x < line.x + line.width && y >= line.y && y < line.y + line.height)
            colour = word(g::rgb(line.shade));
    return colour;
}

struct FractionalCase {
    const char* name;
    g::Area device; // for the window's 512 x 384
};

constexpr FractionalCase fractional_cases[] = {
    {"scale_1_25", {640, 480}}, {"scale_1_5", {768, 576}}, {"scale_1_75", {896, 672}}, {"scale_2", {1024, 768}}};

std::ostream& operator<<(std::ostream& out, const FractionalCase& row) { return out << row.name; }

class ClientDrawing : public testing::TestWithParam<FractionalCase> {};

// Each device pixel's centre, (x + 0.5) / scale, lies in one scale-1 pixel; one that
// falls on a boundary shows the pixel right of it (below it).
TEST_P(ClientDrawing, EveryDevicePixelShowsThePixelUnderItsCentre)
{
    const g::Area device = GetParam().device;
    const Pixels frame = unique_frame();
    Pixels out(static_cast<std::size_t>(device.width * device.height));
    draw_client(out.data(), device, g::fixed_client, frame.data());
    long wrong = 0;
    std::ostringstream first;
    for (int y = 0; y < device.height; ++y) {
        const int ly = static_cast<int>(std::floor((y + 0.5) * g::client_height / device.height));
        for (int x = 0; x < device.width; ++x) {
            const int lx = static_cast<int>(std::floor((x + 0.5) * g::client_width / device.width));
            if (out[static_cast<std::size_t>(y * device.width + x)] == scale_1_pixel(frame, lx, ly))
                continue;
            if (wrong++ < 5)
                first << " (" << x << ", " << y << ") is not (" << lx << ", " << ly << ");";
        }
    }
    EXPECT_EQ(wrong, 0) << "device pixels that show another pixel than the one under their centre, device (x, y) "
                           "against scale 1:"
                        << first.str();
}

INSTANTIATE_TEST_SUITE_P(Wayland, ClientDrawing, testing::ValuesIn(fractional_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// A window larger than its fixed size (full screen) at a scale, and the frame's
// buffer at the fixed size at the same scale.
struct LargeCase {
    const char* name;
    g::Area logical, device, holder;
};

constexpr LargeCase large_cases[] = {
    {"scale_1", {1600, 1200}, {1600, 1200}, {512, 384}},
    {"scale_2", {1920, 1080}, {3840, 2160}, {1024, 768}},
    {"scale_1_5", {2560, 1440}, {3840, 2160}, {768, 576}},
    {"scale_1_5_rounded", {1067, 800}, {1600, 1200}, {768, 576}}, // 1600 / 1067 is not 1.5
    {"scale_1_25", {1280, 960}, {1600, 1200}, {640, 480}},
    {"scale_1_75", {914, 685}, {1600, 1200}, {896, 672}},
    {"narrower_and_lower", {300, 500}, {300, 500}, {512, 384}}, // the frame cut on the right
};

std::ostream& operator<<(std::ostream& out, const LargeCase& row) { return out << row.name; }

class LargeDrawing : public testing::TestWithParam<LargeCase> {};

// The face and edge drawn once, then the frame's area copied from the frame's buffer
// and its margin: the same pixels as the picture drawn whole, and nothing else touched.
TEST_P(LargeDrawing, TheFramesAreaCopiedIsThePictureDrawnWhole)
{
    const LargeCase& row = GetParam();
    const Pixels frame = unique_frame();
    Pixels holder(static_cast<std::size_t>(row.holder.width * row.holder.height));
    draw_client(holder.data(), row.holder, g::fixed_client, frame.data());
    std::vector<std::uint32_t> margin(margin_words);
    keep_margin(frame.data(), std::span<std::uint32_t, margin_words>(margin.data(), margin_words));

    const auto size = static_cast<std::size_t>(row.device.width * row.device.height);
    Pixels whole(size), copied(size);
    draw_client(whole.data(), row.device, row.logical, frame.data());
    draw_client(copied.data(), row.device, row.logical, nullptr);
    const Pixels face = copied;
    copy_frame_area(copied.data(), row.device, row.logical,
                    {holder.data(), row.holder, std::span<const std::uint32_t, margin_words>(margin.data(), margin_words)});

    const FrameArea area = frame_area(row.device, row.logical);
    long wrong = 0, outside = 0;
    for (int y = 0; y < row.device.height; ++y)
        for (int x = 0; x < row.device.width; ++x) {
            const auto i = static_cast<std::size_t>(y * row.device.width + x);
            wrong += copied[i] != whole[i];
            const bool in_area = x >= area.columns.first && x < area.columns.end && y >= area.rows.first && y < area.rows.end;
            outside += !in_area && copied[i] != face[i];
        }
    EXPECT_EQ(wrong, 0) << "device pixels unlike the picture drawn whole";
    EXPECT_EQ(outside, 0) << "device pixels outside the frame's area changed (undamaged)";
    // The whole frame shows where the window has room for it: its last pixel too.
    if (row.logical.width >= g::frame_width + 2 * g::edge && row.logical.height >= g::frame_height + 2 * g::edge) {
        EXPECT_EQ(copied[static_cast<std::size_t>((area.rows.end - 1) * row.device.width + area.columns.end - 1)],
                  frame.back());
    }
}

INSTANTIATE_TEST_SUITE_P(Wayland, LargeDrawing, testing::ValuesIn(large_cases),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace kavrel
