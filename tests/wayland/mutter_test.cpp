// The player as a native Wayland client under GNOME's compositor, headless: it floats at
// 512 x 384 under libdecor's title bar with the caption's start, shows exact frames,
// takes keys and the pointer through mutter's RemoteDesktop, and ends with 1 when the
// compositor goes. Judged on mutter's own screen cast.
#include "edge.h"
#include "frame_set.h"
#include "mutter.h"
#include "wait.h"
#include "xvfb.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <iterator>

namespace kavrel::e2e {
namespace {

constexpr auto patience = std::chrono::seconds(20);

std::string file_text(const std::string& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Place {
    int x = -1, y = -1;
};

// The client area's top-left corner on the monitor: where the sunken edge's outer top
// line starts, a run of 500 pixels in its colour.
Place client_corner(const Image& screen)
{
    for (int y = 0; y < screen.height; ++y) {
        int run = 0;
        for (int x = 0; x < screen.width; ++x) {
            run = screen.at(x, y) == edge_colours.outer_left_top ? run + 1 : 0;
            if (run == 500)
                return {x - 499, y};
        }
    }
    return {};
}

Image part(const Image& screen, int left, int top, int width, int height)
{
    Image out{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.pixels.push_back(screen.at(left + x, top + y));
    return out;
}

class OnMutter : public testing::Test {
protected:
    void SetUp() override
    {
        FrameSet::get();
        mutter_.emplace();
        player_.emplace(KAVREL_EXECUTABLE, std::vector<std::string>{"kavrel"}, "", mutter_->client_environment(),
                        mutter_->scratch() + "/kavrel.log");
        std::optional<Image> screen;
        if (!wait_until(patience, [&] {
                if (!player_->running())
                    throw std::runtime_error("kavrel ended: " + player_->wait_for_end(std::chrono::milliseconds(0)) +
                                             " " + file_text(mutter_->scratch() + "/kavrel.log"));
                screen = mutter_->grab();
                return screen && (corner_ = client_corner(*screen)).x >= 0 && shown() >= 0;
            }))
            throw std::runtime_error(std::string("no frame of kavrel's showed: ") +
                                     (!screen ? "no picture of the screen cast"
                                              : corner_.x < 0 ? "no window edge on the screen"
                                                              : "a window at " + std::to_string(corner_.x) + ", " +
                                                                    std::to_string(corner_.y) + " without a frame") +
                                     "; " + file_text(mutter_->scratch() + "/cast.log"));
        // The first key mutter's virtual keyboard sends may be lost: a harmless one.
        mutter_->send("key " + std::to_string(KEY_LEFTSHIFT));
    }

    // The frame the window shows, or -1.
    int shown()
    {
        const std::optional<Image> screen = mutter_->grab();
        if (!screen || corner_.x < 0 || corner_.x + 512 > screen->width || corner_.y + 384 > screen->height)
            return -1;
        return FrameSet::get().identify(part(*screen, corner_.x + shown_left, corner_.y + shown_top, shown_width, shown_height));
    }
    std::vector<int> watch(int changes)
    {
        std::vector<int> seen;
        wait_until(patience, [&] {
            if (const int frame = shown(); frame >= 0 && (seen.empty() || frame != seen.back()))
                seen.push_back(frame);
            return static_cast<int>(seen.size()) > changes;
        });
        return seen;
    }
    int wait_until_still()
    {
        return e2e::wait_until_still([this] { return shown(); }, std::chrono::milliseconds(800), patience);
    }
    // Frames moved on per second over `span`, summed over the steps between pictures.
    double frames_per_second(std::chrono::milliseconds span)
    {
        int frame = watch(1).back();
        int moved = 0;
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < span)
            if (const int now = shown(); now >= 0) {
                moved += std::abs(frame_step(frame, now));
                frame = now;
            }
        return moved / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    void move_to(int x, int y) { mutter_->send("move " + std::to_string(corner_.x + x) + " " + std::to_string(corner_.y + y)); }

    std::optional<Mutter> mutter_;
    std::optional<ChildProcess> player_;
    Place corner_;
};

// Floating at its own size: the edge's four visible lines where a 512 x 384 client
// has them, the desktop just below it, and an exact frame inside.
TEST_F(OnMutter, FloatsAtItsSizeWithAnExactFrame)
{
    std::optional<Image> screen;
    ASSERT_TRUE(wait_until(patience, [&] { return (screen = mutter_->grab()) && shown() >= 0; }));
    EXPECT_EQ(edge_faults(part(*screen, corner_.x, corner_.y, 512, 384)), "");
    const std::uint32_t below = screen->at(corner_.x + 256, corner_.y + 384);
    EXPECT_NE(below, edge_colours.outer_right) << "the window reaches below 384";
    EXPECT_GE(FrameSet::get().identify(part(*screen, corner_.x + shown_left, corner_.y + shown_top, shown_width, shown_height)), 0);
    // The title bar above it holds the caption's start: bright text on the dark bar,
    // beginning near its left end, and the window's buttons at its right end.
    long text_left = 0, text_right = 0;
    for (int y = corner_.y - 20; y < corner_.y - 4; ++y)
        for (int x = corner_.x + 20; x < corner_.x + 300; ++x) {
            const std::uint32_t pixel = screen->at(x, y);
            const bool bright = (pixel >> 16 & 0xFF) > 200 && (pixel >> 8 & 0xFF) > 200 && (pixel & 0xFF) > 200;
            (x < corner_.x + 160 ? text_left : text_right) += bright;
        }
    EXPECT_GT(text_left, 100) << "no caption at the title bar's start";
    EXPECT_GT(text_right, 100) << "the caption stops short";
}

// Keys through mutter's virtual keyboard: - runs backward, / stops and then steps back.
TEST_F(OnMutter, KeysRunStopAndStep)
{
    watch(2);
    mutter_->send("key " + std::to_string(KEY_MINUS));
    // Most steps between two pictures one to eight frames back: a picture of the cast
    // now and then comes late, and a long gap reads either way round the cycle.
    const std::vector<int> seen = watch(8);
    int backward = 0;
    for (std::size_t i = 3; i < seen.size(); ++i)
        backward += frame_step(seen[i - 1], seen[i]) <= -1 && frame_step(seen[i - 1], seen[i]) >= -8;
    EXPECT_GE(backward, 4) << "not running backward";
    mutter_->send("key " + std::to_string(KEY_SLASH));
    const int stopped = wait_until_still();
    ASSERT_GE(stopped, 0);
    mutter_->send("key " + std::to_string(KEY_SLASH));
    EXPECT_TRUE(wait_until(patience, [&] { return shown() == (stopped + 23) % 24; })) << "no step back from " << stopped;
}

// The pointer's place sets the pace as elsewhere: about 8 frames a second at the
// lower right, faster near the left edge.
TEST_F(OnMutter, PointerSetsThePace)
{
    move_to(509, 383);
    const double slow = frames_per_second(std::chrono::milliseconds(4000));
    move_to(60, 383);
    const double faster = frames_per_second(std::chrono::milliseconds(2000));
    std::cout << "frames a second: lower right " << slow << ", near the left edge " << faster << '\n';
    EXPECT_GT(slow, 5.5);
    EXPECT_LT(slow, 11.0);
    EXPECT_GT(faster, 1.5 * slow);
}

TEST_F(OnMutter, LostCompositorEndsWithOne)
{
    watch(1);
    mutter_->end();
    EXPECT_EQ(player_->wait_for_end(std::chrono::duration_cast<std::chrono::milliseconds>(patience)), "exit status 1");
    EXPECT_NE(file_text(mutter_->scratch() + "/kavrel.log").find("kavrel: lost the display"), std::string::npos);
}

// GNOME draws no title bars: without a libdecor plugin to draw one the window would have
// no caption, no close button and nothing to drag. Then the player goes to Xwayland
// where DISPLAY is set, and otherwise runs on and says what to install.
struct NoPluginCase {
    const char* name;
    bool x11;
};

void PrintTo(const NoPluginCase& row, std::ostream* out) { *out << row.name; }

constexpr NoPluginCase no_plugin_cases[] = {{"with_x11", true}, {"without_x11", false}};

class NoTitleBarPlugin : public testing::TestWithParam<NoPluginCase> {};

TEST_P(NoTitleBarPlugin, XwaylandOrANote)
{
    Mutter mutter;
    std::optional<Xvfb> xvfb;
    if (GetParam().x11)
        xvfb.emplace();
    const std::string empty = mutter.scratch() + "/no-plugins";
    ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
    Environment environment = mutter.client_environment();
    environment.emplace_back("LIBDECOR_PLUGIN_DIR", empty);
    const std::string log = mutter.scratch() + "/kavrel.log";
    ChildProcess player(KAVREL_EXECUTABLE, {"kavrel"}, xvfb ? xvfb->display() : "", environment, log);
    if (GetParam().x11) {
        XSession x(xvfb->display());
        EXPECT_TRUE(wait_until(patience, [&] { return x.find_window("Dravelin") != 0 || !player.running(); }))
            << "no window on X11";
    } else {
        std::optional<Image> screen;
        EXPECT_TRUE(wait_until(patience, [&] { return (screen = mutter.grab()) && client_corner(*screen).x >= 0; }))
            << "no window on Wayland";
        EXPECT_NE(file_text(log).find("install libdecor-0-plugin-1-cairo"), std::string::npos) << file_text(log);
    }
    EXPECT_TRUE(player.running()) << player.wait_for_end(std::chrono::milliseconds(0)) << ": " << file_text(log);
}

INSTANTIATE_TEST_SUITE_P(Mutter, NoTitleBarPlugin, testing::ValuesIn(no_plugin_cases),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace kavrel::e2e
