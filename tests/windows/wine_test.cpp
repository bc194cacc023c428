// Both builds of the Windows program under Wine, each on its own Xvfb: its window, its
// first frames, the pace the pointer sets, and the inputs that stop and end it. The
// i686 build, the one we ship, runs under i386 Wine through qemu-i386. Order, steps and
// pace are judged from the program's record of pictures, whose times the test relates
// to its own clock through the record's clock line; every look at the window must show
// a frame the record had on screen then. The system's decoder may round a little
// differently from TurboJPEG, so a grab is matched to the nearest decoded frame within
// a tolerance rather than pixel for pixel.
#include "edge.h"
#include "frame_set.h"
#include "idling.h"
#include "picture_record.h"
#include "playback.h"
#include "scratch_folder.h"
#include "wait.h"
#include "wine_program.h"
#include "x_session.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace kavrel::windows {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using e2e::FrameSet;
using e2e::Shown;
using e2e::frames_of;
using e2e::wait_until;

constexpr const char* caption = "Dravelin KavrelVersion,Daz  Use: SpaceBar + - / * mouse , .  ESC to Quit";
constexpr int tolerance = 6; // mean difference per colour channel for a match
constexpr int grid = 4;      // every 4th pixel both ways is plenty to tell frames apart

// Wine paints the window into a surface of its own and copies that to the X server
// later, when the program next takes its messages: a look may still show a picture the
// record has replaced, for about a pass (up to 110 ms measured at the start pace, busy
// machine or not). The allowance is over twice that; a window that never showed the
// record's pictures would still fail within it.
constexpr e2e::RecordTime wine_lag = 250ms;

// How long to wait for a build: for its window, and for a picture, a stop or the end.
// Measured on the 2-core machine shared with other builds: the x86-64 build under
// wine64 shows its first frame 4 s after start, and ends 0.05 s after Escape. The i686
// build under qemu-i386 shows its first frame 11 s after start (22 s the first time in
// a new prefix), and ends 0.5 s after Escape. The limits are several times those.
struct Patience {
    std::chrono::milliseconds start;
    std::chrono::milliseconds wait;
};

Patience patience_for(const WineBuild& build)
{
    return build.on_32_bit_route ? Patience{120s, 30s} : Patience{90s, 15s};
}

// One build running on its own Xvfb, writing its record into the test's scratch folder,
// and what the test sees of its window.
class WineRun {
public:
    explicit WineRun(const WineBuild& build) : build_(build), patience_(patience_for(build)) {}

    // Starts the program and waits for its window.
    void start(const std::string& log)
    {
        x_.park_pointer();
        FrameSet::get(); // decoded now, not in the middle of the watching
        started_ = Clock::now();
        program_.emplace(build_, xvfb_.display(), log, record_.path());
        playback_.emplace(record_, *program_, [this] { return identify(); }, patience_.wait, wine_lag);
        wait_until(patience_.start, [this] { return (window_ = x_.find_window("Dravelin")) != 0; });
        ASSERT_NE(window_, 0UL) << "no window; the program: " << program_->wait_for_end(0ms);
    }

    // A look at the window: the frame it shows, or -1 when it shows none within the
    // tolerance. A frame the record did not have on screen then fails the test.
    int shown() { return playback_->look(); }

    std::optional<e2e::Image> grab()
    {
        return x_.grab(window_, e2e::shown_left, e2e::shown_top, e2e::shown_width, e2e::shown_height);
    }

    // Once the record has the loop's first picture after start-up's and a look shows a
    // frame: that frame.
    int wait_for_playback()
    {
        int frame = -1;
        playback_->wait_for([&](const std::vector<Shown>&) { return record_.read().size() >= 2 && (frame = shown()) >= 0; },
                            patience_.start);
        return frame;
    }

    // Inputs, each marked as the point the record is judged from.
    void press(e2e::KeySym key) { playback_->mark(), x_.type(key); }
    void move_to(int x, int y) { playback_->mark(), x_.move_pointer(window_, x, y); }

    // Stops the player and steps it, stopped, to `frame`; true once it shows it.
    bool stop_at(int frame)
    {
        // A key typed during start-up is overwritten by the start values: the stop goes
        // in once the loop has shown a picture.
        if (wait_for_playback() < 0)
            return false;
        give_focus(xvfb_.display(), window_);
        if (!wait_until(patience_.wait, [this] { return x_.has_focus(window_); }))
            return false;
        press(XK_slash);
        for (int tries = 0; tries < 24; ++tries) {
            const int now = playback_->wait_until_still();
            if (now == frame)
                return true;
            press(e2e::frame_step(now, frame) > 0 ? XK_asterisk : XK_slash); // one frame on, or one back
        }
        return false;
    }

    const WineBuild& build_;
    const Patience patience_;
    e2e::ScratchFolder scratch_{"wine"};
    e2e::PictureRecord record_{scratch_.file("record"), e2e::RecordClock::clock_line};
    e2e::Xvfb xvfb_;
    e2e::XSession x_{xvfb_.display()};
    std::optional<WineProgram> program_;
    std::optional<e2e::Playback> playback_;
    e2e::WindowId window_ = 0;
    Clock::time_point started_;

private:
    int identify()
    {
        const std::optional<e2e::Image> grab = this->grab();
        if (!grab)
            return -1;
        const FrameSet::Likeness closest = FrameSet::get().closest(*grab, grid);
        return closest.difference <= tolerance ? closest.frame : -1;
    }
};

// Wine's own output, one file per test and build, e.g. wine-CloseRequestEndsWithStatusZero-i686.log.
std::string log_name(const std::string& build)
{
    std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    test = test.substr(0, test.find('/')); // a parametrised test's name ends in /build
    return "wine-" + test + "-" + build + ".log";
}

class WineWindow : public testing::TestWithParam<const WineBuild*> {
protected:
    void SetUp() override
    {
        if (const std::string why = route_missing(*GetParam()); !why.empty())
            GTEST_SKIP() << "the " << GetParam()->name << " build cannot run here: " << why;
        run_.emplace(*GetParam());
        run_->start(log_name(GetParam()->name));
    }

    std::optional<WineRun> run_;
};

TEST_P(WineWindow, OpensPlaysFromTheStartStopsOnSlashAndEndsOnEscape)
{
    WineRun& run = *run_;
    const int first = run.wait_for_playback();
    const double to_first_frame = Seconds(Clock::now() - run.started_).count();
    EXPECT_GE(first, 0) << "no frame showed";
    EXPECT_EQ(run.x_.caption(run.window_), caption);
    EXPECT_EQ(run.x_.size(run.window_), (e2e::Size{512, 384})) << "the client area, which is all of the X window";
    std::cout << "start to the first frame under Wine: " << to_first_frame << " s (frame " << first << ")\n";
    RecordProperty("start_to_first_frame_ms", static_cast<int>(to_first_frame * 1000));

    // From the start: start-up's frame 0, then the loop's, forward one frame at a time
    // at the start pace.
    const std::vector<Shown> seen = run.playback_->watch(9);
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i].frame, static_cast<int>(i)) << "picture " << i << " of " << frames_of(seen);
    EXPECT_EQ(e2e::pace_faults(e2e::after_first(seen, 1), e2e::start_pass), "");

    give_focus(run.xvfb_.display(), run.window_);
    ASSERT_TRUE(wait_until(run.patience_.wait, [&] { return run.x_.has_focus(run.window_); }))
        << "the window never got the focus";
    run.press(XK_slash);
    run.playback_->wait_until_still();

    const auto escape = Clock::now();
    run.x_.type(XK_Escape);
    EXPECT_EQ(run.program_->wait_for_end(run.patience_.wait), "exit status 0");
    std::cout << "Escape to the end: " << Seconds(Clock::now() - escape).count() << " s\n";
}

// The pointer sets the pace: a count of one step on the left edge (x = 0), a pass of
// 68.04 us of which the display shows some; the longest count at the lower right, 2.94
// million steps, a pass of 117.49 ms, each shown. Judged on the record's model times;
// the first pictures after a move may still come at the old pace.
TEST_P(WineWindow, PointerAtTheLeftEdgeRunsFasterThanAtTheLowerRight)
{
    WineRun& run = *run_;
    ASSERT_GE(run.wait_for_playback(), 0);
    run.move_to(e2e::shown_left + 507, e2e::shown_top + 381);
    const std::vector<Shown> slow = e2e::after_first(run.playback_->watch(3 + 5), 3);
    run.move_to(e2e::shown_left, e2e::shown_top + 100);
    const std::vector<Shown> fast = e2e::after_first(run.playback_->watch(3 + 24), 3);
    EXPECT_EQ(e2e::pace_faults(slow, e2e::lower_right_pass), "") << "at the lower right: " << frames_of(slow);
    EXPECT_EQ(e2e::pace_faults(fast, e2e::fastest_pass), "") << "at the left edge: " << frames_of(fast);
    std::cout << "model time between pictures: lower right " << e2e::in_ms(e2e::usual_gap(slow))
              << " ms; left edge " << e2e::in_ms(e2e::usual_gap(fast)) << " ms (" << frames_of(fast) << ")\n";
}

// Between frames the program sleeps, in both builds, as the kernel accounts its main
// thread. Each of its calls into the Wine server ends in a context switch, about twenty
// a picture: voluntary where it blocks for the answer, involuntary where the server it
// woke takes its processor first, which on a busy machine is most of them; so the row
// counts both kinds together, and a wait that polled would call the server hundreds of
// times a picture. A count that spun between pictures without calling the server would
// make no more switches, but it would never sleep: the thread must be asleep (neither on
// a processor nor waiting for one) most of the span, whatever else the machine runs.
TEST_P(WineWindow, IdlesBetweenFramesAtTheStartPace)
{
    WineRun& run = *run_;
    ASSERT_GE(run.wait_for_playback(), 0);
    const e2e::Idling idling = e2e::count_idling(*run.program_, run.record_, 2000ms);
    std::cout << idling << '\n';
    const long switches = idling.switches.voluntary + idling.switches.involuntary;
    EXPECT_GE(idling.pictures, 10 * idling.seconds) << "not playing";
    EXPECT_GE(switches, idling.pictures) << "the program gave up the processor less than once a picture";
    EXPECT_LE(switches, 40 * idling.pictures) << "the program woke too often between its pictures";
    EXPECT_GE(idling.asleep_share(), 0.5) << "the program ran rather than slept between its pictures";
    EXPECT_GE(run.shown(), 0);
}

// Near the top-left corner a pass takes about 0.1 ms, yet the window gets no more
// pictures than a display refreshes (Xvfb names no rate: 60 a second), counted by the X
// server; and in the record no picture comes sooner than a refresh after the last. The
// CPU figure is printed beside it, beside the start pace's of the row above.
TEST_P(WineWindow, AtTheFastestPaceNoMorePicturesThanTheDisplayShows)
{
    WineRun& run = *run_;
    ASSERT_GE(run.wait_for_playback(), 0);
    for (const auto& [x, y] : {std::pair{3, 3}, std::pair{100, 80}}) {
        run.move_to(e2e::shown_left + x, e2e::shown_top + y);
        run.playback_->watch(3); // the move has taken effect
        run.playback_->mark();
        const double cpu_before = run.program_->cpu_seconds();
        const auto begin = Clock::now();
        const int pictures = run.x_.count_drawings(run.window_, {400, 300}, std::chrono::milliseconds(3000));
        const double wall = Seconds(Clock::now() - begin).count();
        const double cpu = run.program_->cpu_seconds() - cpu_before;
        const std::vector<Shown> recorded = run.playback_->since_mark();
        std::cout << "at (" << x << ", " << y << "): " << pictures / wall << " pictures/s, CPU " << cpu / wall * 100
                  << " % of a core\n";
        EXPECT_LE(pictures, 3 * 60 + 3) << "at (" << x << ", " << y << ")";
        EXPECT_GT(pictures, 0) << "at (" << x << ", " << y << "): not playing";
        EXPECT_EQ(e2e::refresh_faults(recorded), "") << "at (" << x << ", " << y << ")";
    }
}

// Both other ways out end the run as Escape does.
TEST_P(WineWindow, DoubleClickEndsWithStatusZero)
{
    WineRun& run = *run_;
    ASSERT_GE(run.wait_for_playback(), 0);
    run.x_.move_pointer(run.window_, 200, 100);
    run.x_.double_click();
    EXPECT_EQ(run.program_->wait_for_end(run.patience_.wait), "exit status 0");
}

TEST_P(WineWindow, CloseRequestEndsWithStatusZero)
{
    WineRun& run = *run_;
    ASSERT_GE(run.wait_for_playback(), 0);
    run.x_.request_close(run.window_);
    EXPECT_EQ(run.program_->wait_for_end(run.patience_.wait), "exit status 0");
}

INSTANTIATE_TEST_SUITE_P(Builds, WineWindow, testing::Values(&x86_64_build(), &i686_build()),
                         [](const auto& build) { return build.param->name; });

// A wait whose time has passed still looks for a message that waits before it says
// there is none, as a loop running behind asks it to: the build's wait probe
// (wait_probe.cpp, built beside its kavrel.exe) posts a typed '-' and waits until a time
// already past; the wait must report it and the pump give it to the player.
class WineWait : public testing::TestWithParam<const WineBuild*> {};

TEST_P(WineWait, AWaitPastItsTimeStillSeesAMessageThatWaits)
{
    if (const std::string why = route_missing(*GetParam()); !why.empty())
        GTEST_SKIP() << "the " << GetParam()->name << " build cannot run here: " << why;
    WineBuild probe = *GetParam();
    probe.executable = std::filesystem::path(probe.executable).replace_filename("wait_probe.exe").string();
    WineRun run(probe);
    run.start(log_name(probe.name));
    EXPECT_EQ(run.program_->wait_for_end(run.patience_.start), "exit status 0")
        << "2: the wait said no message waited; 3: the key did not reach the player";
}

INSTANTIATE_TEST_SUITE_P(Builds, WineWait, testing::Values(&x86_64_build(), &i686_build()),
                         [](const auto& build) { return build.param->name; });

// The prefix at 192 dpi for one test, as a desktop at 200 %; back at 96 afterwards, so
// the other tests find the prefix as it was made.
class ScaledPrefix {
public:
    explicit ScaledPrefix(const WineBuild& build) : build_(build) { set_log_pixels(build_, 192); }
    ~ScaledPrefix()
    {
        try {
            set_log_pixels(build_, 96);
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
    }

private:
    const WineBuild& build_;
};

class ScaledWineWindow : public testing::TestWithParam<const WineBuild*> {
protected:
    void SetUp() override
    {
        if (const std::string why = route_missing(*GetParam()); !why.empty())
            GTEST_SKIP() << "the " << GetParam()->name << " build cannot run here: " << why;
        prefix_.emplace(*GetParam());
        run_.emplace(*GetParam());
        run_->start(log_name(GetParam()->name));
    }

    // Declared first, so it is set back after the program and its wineserver have ended.
    std::optional<ScaledPrefix> prefix_;
    std::optional<WineRun> run_;
};

// At 192 dpi the program takes the scale 2: a client area of 1024 x 768, the sunken
// edge's lines 2 pixels wide each, and every frame pixel (c, r) of the shown part the
// uniform 2 x 2 block at client (4 + 2c, 4 + 2r). The system's decoder rounds a little
// differently from TurboJPEG, so the blocks, one pixel each, are matched to the nearest
// frame within the tolerance; the blocks themselves must be uniform exactly.
TEST_P(ScaledWineWindow, At192DpiTheWindowAndEveryFramePixelAreTwiceAsLarge)
{
    constexpr int s = 2;
    WineRun& run = *run_;
    // Wine makes the X window before the program sizes its window to the scale, so the
    // window may show the unscaled size for a moment.
    const e2e::Size client{512 * s, 384 * s};
    wait_until(run.patience_.wait, [&] { return run.x_.size(run.window_) == client; });
    EXPECT_EQ(run.x_.size(run.window_), client) << "the client area, which is all of the X window";

    // A grab that shows one frame, and one the record had on screen: Wine may copy a
    // new one to the X screen meanwhile.
    std::optional<e2e::Image> grab;
    e2e::Image blocks{e2e::shown_width, e2e::shown_height, {}};
    const auto identify_blocks = [&] {
        grab = run.x_.grab(run.window_, 0, 0, 512 * s, 384 * s);
        if (!grab)
            return -1;
        blocks.pixels.clear();
        for (int r = 0; r < e2e::shown_height; ++r)
            for (int c = 0; c < e2e::shown_width; ++c)
                blocks.pixels.push_back(grab->at((2 + c) * s, (2 + r) * s));
        const FrameSet::Likeness closest = FrameSet::get().closest(blocks, grid);
        return closest.difference <= tolerance ? closest.frame : -1;
    };
    int frame = -1;
    run.playback_->wait_for([&](const std::vector<Shown>&) { return (frame = run.playback_->look(identify_blocks)) >= 0; },
                            run.patience_.start);
    ASSERT_GE(frame, 0) << "no frame shown in 2 x 2 blocks";
    std::cout << "frame " << frame << " in blocks: " << FrameSet::get().difference(blocks, frame, grid)
              << " per channel\n";

    long mixed = 0;
    for (int r = 0; r < e2e::shown_height; ++r)
        for (int c = 0; c < e2e::shown_width; ++c)
            for (int y = (2 + r) * s; y < (3 + r) * s; ++y)
                for (int x = (2 + c) * s; x < (3 + c) * s; ++x)
                    mixed += grab->at(x, y) != blocks.at(c, r);
    EXPECT_EQ(mixed, 0) << "device pixels that differ from the rest of their frame pixel's block";

    // Each line of the edge s pixels wide, in the prefix's system colours (ButtonShadow,
    // ButtonDkShadow, ButtonLight and ButtonHilight).
    constexpr e2e::EdgeColours wine_colours{0xA6A6A6, 0x6A6A6A, 0xE3E3E3, 0xFFFFFF};
    EXPECT_EQ(e2e::edge_faults(*grab, s, wine_colours), "");
}

INSTANTIATE_TEST_SUITE_P(Builds, ScaledWineWindow, testing::Values(&x86_64_build(), &i686_build()),
                         [](const auto& build) { return build.param->name; });

// The 32-bit program decodes its frames with the 32-bit Windows Imaging Component;
// what it shows of a frame matches what the 64-bit program shows of the same frame.
TEST(WicDecode, The32BitProgramShowsAFrameAsThe64BitProgramDoes)
{
    if (const std::string why = route_missing(i686_build()); !why.empty())
        GTEST_SKIP() << "the i686 build cannot run here: " << why;
    constexpr int frame = 5; // any frame with detail across the whole picture
    std::optional<e2e::Image> grabs[2];
    const WineBuild* builds[] = {&x86_64_build(), &i686_build()};
    for (int i = 0; i < 2; ++i) {
        WineRun run(*builds[i]);
        run.start(log_name(builds[i]->name));
        ASSERT_GE(run.wait_for_playback(), 0) << builds[i]->name;
        ASSERT_TRUE(run.stop_at(frame)) << "the " << builds[i]->name << " program never stood on frame " << frame;
        grabs[i] = run.grab();
        ASSERT_TRUE(grabs[i]) << builds[i]->name;
        EXPECT_EQ(run.shown(), frame) << builds[i]->name;
        run.x_.type(XK_Escape);
        EXPECT_EQ(run.program_->wait_for_end(run.patience_.wait), "exit status 0") << builds[i]->name;
    }
    const double d = e2e::mean_difference([&](int x, int y) { return grabs[0]->at(x, y); },
                                          [&](int x, int y) { return grabs[1]->at(x, y); }, grid);
    std::cout << "frame " << frame << ", 32-bit against 64-bit program: " << d << " per channel\n";
    EXPECT_LE(d, tolerance);
}

} // namespace
} // namespace kavrel::windows
