// The window on scaled desktops: the desktop's Xft.dpi sets a whole-number scale, by
// which the window, its edge and every frame pixel grow; the pointer keeps its units,
// so a place on the picture sets the same pace at every scale.
#include "edge.h"
#include "player_window.h"

#include <iostream>

namespace kavrel::e2e {
namespace {

using namespace std::chrono_literals;

struct Desktop {
    const char* name;
    const char* resources; // the X resource database at login; empty for none
    int scale;
};

constexpr Desktop desktops[] = {
    // The one row where each frame pixel's block is odd and more than two rows high,
    // as neither scale 2 nor 1 makes it: a block copy or a stretch that is exact only
    // at powers of two, or that repeats only a block's second row, fails here.
    {"dpi_288", "Xft.dpi:\t288\n", 3},
    {"dpi_192", "Xft.dpi:\t192\n", 2},
    {"dpi_144", "Xft.dpi:\t144\n", 2}, // 150 %: halves round up
    {"dpi_192_among_other_resources", "Xcursor.size:\t48\nXft.dpi:\t192\nXft.hinting:\t1\n", 2},
    {"dpi_120", "Xft.dpi:\t120\n", 1}, // 125 %
    {"dpi_96", "Xft.dpi:\t96\n", 1},
    {"no_dpi", "Xft.antialias:\t1\n", 1},
    {"no_resources", "", 1},
};

class ScaledDesktop : public PlayerWindow, public testing::WithParamInterface<Desktop> {
protected:
    // Room for the window at the row's scale: 1536 x 1152 at 3.
    ScaledDesktop() : PlayerWindow(GetParam().scale > 2 ? "1600x1200x24" : "1280x1024x24")
    {
        resources_ = GetParam().resources;
        scale_ = GetParam().scale;
    }
};

TEST_P(ScaledDesktop, WindowEdgeAndEveryFramePixelGrowByTheScale)
{
    const int s = scale_;
    wait_for_playback();
    press(XK_slash);
    const int frame = wait_until_still();
    ASSERT_GE(frame, 0) << "'/' did not stop the player";

    const Size client{512 * s, 384 * s};
    EXPECT_EQ(x_.size(window_), client);
    const SizeLimits limits = x_.size_limits(window_);
    EXPECT_EQ(limits.min, client);
    EXPECT_EQ(limits.max, client);

    const std::optional<Image> grab = x_.grab(window_, 0, 0, client.width, client.height);
    ASSERT_TRUE(grab);

    EXPECT_EQ(edge_faults(*grab, s), "") << "each line of the edge " << s << " pixels wide";

    // Frame pixel (c, r) of the shown part is the s x s block at (2s + sc, 2s + sr).
    const FrameSet& frames = FrameSet::get();
    long wrong = 0;
    for (int r = 0; r < shown_height; ++r)
        for (int c = 0; c < shown_width; ++c)
            for (int y = (2 + r) * s; y < (3 + r) * s; ++y)
                for (int x = (2 + c) * s; x < (3 + c) * s; ++x)
                    wrong += grab->at(x, y) != frames.pixel(frame, c, r);
    EXPECT_EQ(wrong, 0) << "device pixels that differ from frame " << frame << " enlarged " << s << " times";
}

// The last visible frame pixel is x = 511, y = 191.5 in surface units at every scale:
// a count of about 2.94 million, a pass of 117.49 ms of model time against the start's
// 40.07 ms. Device pixels taken for units would make it four times slower at scale 2.
// Judged on the record's model times; the first pictures after the move may still
// come at the start pace.
TEST_P(ScaledDesktop, ThePointerAtTheLowerRightSetsTheSamePaceAtEveryScale)
{
    const int s = scale_;
    const std::vector<Shown> start = after_first(watch(8), 1); // the pointer is away from the window
    move_to((2 + 507) * s, (2 + 381) * s);
    // The move reaches the player at a pump of its own: on a busy machine some passes later.
    const std::vector<Shown> slow = after_first(watch(6 + 5), 6);
    EXPECT_EQ(pace_faults(start, start_pass), "") << "at the start: " << frames_of(start);
    EXPECT_EQ(pace_faults(slow, lower_right_pass), "") << "at the lower right: " << frames_of(slow);
    std::cout << "model time between pictures: start " << in_ms(usual_gap(start)) << " ms, lower right "
              << in_ms(usual_gap(slow)) << " ms\n";
    EXPECT_GE(shown(), 0);
}

INSTANTIATE_TEST_SUITE_P(Desktops, ScaledDesktop, testing::ValuesIn(desktops),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace kavrel::e2e
