// The window, its edge and the plain playback: what shows before any input.
#include "edge.h"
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

// Between frames the player sleeps: a return to spinning through the count would use
// a whole core. The margin is wide, so a loaded machine cannot make this fail.
TEST_F(Spine, IdlesBetweenFramesAtTheStartPace)
{
    wait_for_playback();
    const double cpu_before = player_->cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    const std::vector<int> seen = watch(48); // two turns, looked at now and then
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = player_->cpu_seconds() - cpu_before;
    EXPECT_LT(cpu, wall / 4) << "CPU " << cpu << " s in " << wall << " s; frames " << frame_list(seen);
    std::cout << "CPU " << cpu / wall * 100 << " % of a core over " << wall << " s\n";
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
