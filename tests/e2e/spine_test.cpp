// The window, its edge and the plain playback: what shows before any input.
#include "edge.h"
#include "idling.h"
#include "player_window.h"
#include "wait.h"

namespace kavrel::e2e {
namespace {

using Spine = PlayerWindow;

constexpr const char* caption = "Dravelin KavrelVersion,Daz  Use: SpaceBar + - / * mouse , .  ESC to Quit";

TEST_F(Spine, WindowHasTheCaptionAndAFixedClientArea)
{
    wait_for_playback();
    EXPECT_EQ(x_.caption(window_), caption);
    EXPECT_EQ(x_.utf8_caption(window_), caption);

    constexpr Size client{512, 384};
    EXPECT_EQ(x_.size(window_), client);
    // Not resizable: the smallest and the largest size are both the client size.
    const SizeLimits limits = x_.size_limits(window_);
    EXPECT_EQ(limits.min, client);
    EXPECT_EQ(limits.max, client);
}

TEST_F(Spine, SunkenEdgeFramesTheFrameDrawnPixelForPixel)
{
    wait_for_playback();
    // Judged once the window has drawn itself again after an Expose for all of it, not
    // on what its first paint left behind.
    x_.cover_and_uncover(window_, cover_magenta);
    std::string faults = "not shown";
    wait_until(patience, [&] {
        const std::optional<Image> client = x_.grab(window_, 0, 0, 512, 384);
        faults = client ? edge_faults(*client) : "not shown";
        return faults.empty();
    });
    EXPECT_EQ(faults, "");

    // The drawing area shows columns 0-507 and rows 0-381 of the frame, unscaled.
    const FrameSet& frames = FrameSet::get();
    const std::optional<Image> area = x_.grab(window_, shown_left, shown_top, shown_width, shown_height);
    ASSERT_TRUE(area);
    const FrameSet::Match match = frames.nearest(*area);
    EXPECT_EQ(match.mismatches, 0) << "nearest frame " << match.frame;
}

TEST_F(Spine, PlaysFromTheStartOneFrameAtATimeAndWraps)
{
    // Frame 0 is on screen only while start-up runs its pumps, and frame 1 follows at
    // once, so the first frame seen is 0 or 1. A sample the test process misses may
    // skip a frame now and then, but never turn the order back.
    const std::vector<int> seen = watch(60);
    EXPECT_LE(seen.front(), 1) << frame_list(seen);
    int single_steps = 0;
    bool wrapped = false;
    for (std::size_t i = 1; i < seen.size(); ++i) {
        const int step = frame_step(seen[i - 1], seen[i]);
        ASSERT_TRUE(step >= 1 && step <= 6) << "out of order: " << frame_list(seen);
        single_steps += step == 1;
        wrapped = wrapped || (seen[i - 1] == 23 && seen[i] == 0);
    }
    EXPECT_GE(2 * single_steps, static_cast<int>(seen.size()) - 1) << "frames skipped: " << frame_list(seen);
    EXPECT_TRUE(wrapped) << "never went from 23 to 0: " << frame_list(seen);
    std::cout << "first frame seen " << seen.front() << "; one-frame steps " << single_steps << " of "
              << seen.size() - 1 << '\n';
}

// Between frames the player sleeps. Counted, not timed: looked at 300 times while it
// plays, it is found waiting in nearly all of them (a count that spun would be found
// running in nearly all), and it wakes a few times a picture (its sleep, the last
// fraction of a millisecond, what the X server sends) where a wait that polled would
// wake dozens of times. The CPU it used is printed for the reader; bench/ measures it.
TEST_F(Spine, IdlesBetweenFramesAtTheStartPace)
{
    wait_for_playback();
    const Idling idling = count_idling(*player_, x_, window_);
    std::cout << idling << '\n';
    EXPECT_GE(idling.pictures, 10 * idling.seconds) << "not playing";
    EXPECT_GE(idling.found_waiting, Idling::looks / 2) << "the player ran rather than waited between its pictures";
    EXPECT_LE(idling.wake_ups, 10 * idling.pictures) << "the player woke too often between its pictures";
}

TEST_F(Spine, CloseRequestEndsTheRun)
{
    wait_for_playback();
    x_.request_close(window_);
    EXPECT_EQ(end_status(), "exit status 0");
}

TEST_F(Spine, KeysReachThePlayerWithoutAClick)
{
    // The pointer stays outside the window: only the focus can bring the key in.
    wait_for_playback();
    press(XK_minus);
    expect_running(-1);
}

} // namespace
} // namespace kavrel::e2e
