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

    // The drawing area shows columns 0-507 and rows 0-381 of the frame, unscaled: a
    // frame exactly, and one the record had on screen.
    EXPECT_GE(shown(), 0);
}

// The record's pictures from the start: start-up's frame 0, then the loop's, each one
// frame on and one pass of the start pace (40.07 ms of model time) after the last,
// through 23 and round to 0 again.
TEST_F(Spine, PlaysFromTheStartOneFrameAtATimeAndWraps)
{
    const std::vector<Shown> seen = watch(27);
    for (std::size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(seen[i].frame, static_cast<int>(i % 24)) << "picture " << i << " of " << frames_of(seen);
    // Frame 0's model time is start-up's clock; the loop's first pass follows it at once.
    EXPECT_EQ(pace_faults(after_first(seen, 1), start_pass), "");
}

// Between frames the player sleeps. Counted, not timed: at least one voluntary switch
// a picture (its sleep) and few involuntary ones (a count that spun would give up the
// processor only to the X server, and be taken off it whenever another program wanted
// it), and not many more wake-ups than that (its sleep, the X server's answers), where
// a wait that polled would wake dozens of times. The CPU is printed; bench/ measures it.
TEST_F(Spine, IdlesBetweenFramesAtTheStartPace)
{
    wait_for_playback();
    const Idling idling = count_idling(*player_, record_, std::chrono::milliseconds(2000));
    std::cout << idling << '\n';
    EXPECT_GE(idling.pictures, 10 * idling.seconds) << "not playing";
    EXPECT_GE(idling.switches.voluntary, idling.pictures) << "the player slept less than once a picture";
    EXPECT_LE(2 * idling.switches.involuntary, idling.switches.voluntary)
        << "the player ran rather than waited between its pictures";
    EXPECT_LE(idling.switches.voluntary, 10 * idling.pictures) << "the player woke too often between its pictures";
    EXPECT_GE(shown(), 0);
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
    expect_running(-1, Turn::run_key);
}

} // namespace
} // namespace kavrel::e2e
