// Both builds of the Windows program under Wine, each on its own Xvfb: its window, its
// first frames, the pace the pointer sets, and the inputs that stop and end it. The
// i686 build, the one we ship, runs under i386 Wine through qemu-i386. The system's
// decoder may round a little differently from TurboJPEG, so a grab is matched to the
// nearest decoded frame within a tolerance rather than pixel for pixel.
#include "edge.h"
#include "frame_set.h"
#include "idling.h"
#include "wait.h"
#include "wine_program.h"
#include "x_session.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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
using e2e::frame_step;
using e2e::wait_until;

constexpr const char* caption = "Dravelin KavrelVersion,Daz  Use: SpaceBar + - / * mouse , .  ESC to Quit";
constexpr int tolerance = 6; // mean difference per colour channel for a match
constexpr int grid = 4;      // every 4th pixel both ways is plenty to tell frames apart

// How long to wait for a build: for its window, for a frame to change or the program
// to end, how long a frame must stay to count as stopped (several frame times), and
// how long to watch a pace (a few frames at the slowest).
// Measured on the 2-core machine shared with other builds: the x86-64 build under
// wine64 shows its first frame 4 s after start, plays 20-22 frames a second at the
// start pace, and ends 0.05 s after Escape. The i686 build under qemu-i386 shows its
// first frame 11 s after start (22 s the first time in a new prefix), plays about 17
// frames a second at the start pace (the emulator makes each picture change dearer),
// and ends 0.5 s after Escape. The
// limits are several times those.
struct Patience {
    std::chrono::milliseconds start;
    std::chrono::milliseconds wait;
    std::chrono::milliseconds still;
    std::chrono::milliseconds pace;
};

Patience patience_for(const WineBuild& build)
{
    return build.on_32_bit_route ? Patience{120s, 30s, 2s, 6s} : Patience{90s, 15s, 500ms, 3s};
}

// One build running on its own Xvfb, and what the test sees of its window.
class WineRun {
public:
    explicit WineRun(const WineBuild& build) : build_(build), patience_(patience_for(build)) {}

    // Starts the program and waits for its window.
    void start(const std::string& log)
    {
        x_.park_pointer();
        FrameSet::get(); // decoded now, not in the middle of the watching
        started_ = Clock::now();
        program_.emplace(build_, xvfb_.display(), log);
        wait_until(patience_.start, [this] { return (window_ = x_.find_window("Dravelin")) != 0; });
        ASSERT_NE(window_, 0UL) << "no window; the program: " << program_->wait_for_end(0ms);
    }

    // The frame on screen now, or -1 when the window shows none within the tolerance.
    int shown()
    {
        const std::optional<e2e::Image> grab = this->grab();
        if (!grab)
            return -1;
        const FrameSet::Likeness closest = FrameSet::get().closest(*grab, grid);
        return closest.difference <= tolerance ? closest.frame : -1;
    }

    std::optional<e2e::Image> grab()
    {
        return x_.grab(window_, e2e::shown_left, e2e::shown_top, e2e::shown_width, e2e::shown_height);
    }

    // The first frame seen, once the window shows one. Notes the longest gap between
    // two looks at the window before it, to tell whether a frame could have slipped by.
    int wait_for_playback()
    {
        int frame = -1;
        auto last_look = Clock::now();
        wait_until(patience_.start, [&] {
            frame = shown();
            blind_before_first_ = std::max(blind_before_first_, Clock::now() - last_look);
            last_look = Clock::now();
            return frame >= 0;
        });
        return frame;
    }

    // The frame now and the next `changes` different ones.
    std::vector<int> watch(int changes)
    {
        std::vector<int> seen{shown()};
        wait_until(patience_.wait, [&] {
            const int frame = shown();
            if (frame >= 0 && frame != seen.back())
                seen.push_back(frame);
            return static_cast<int>(seen.size()) > changes;
        });
        return seen;
    }

    // The frame once it has stayed put for several frame times, or -1.
    int wait_until_still() { return e2e::wait_until_still([this] { return shown(); }, patience_.still, patience_.wait); }

    struct Pace {
        double changes_per_second;  // changes seen: a floor on the frames shown
        double frames_per_second;   // frames travelled between looks: exact while each
                                    // look comes within a few frames of the last
    };

    // The pace with the pointer at (x, y) of the client area, watched for `span`.
    Pace pace_at(int x, int y, Clock::duration span)
    {
        x_.move_pointer(window_, x, y);
        std::this_thread::sleep_for(patience_.still); // the move acts at the next pump, a frame time away at most
        return pace(span);
    }

    // The pace now, watched for `span`.
    Pace pace(Clock::duration span)
    {
        int last = shown(), changes = 0, travelled = 0;
        const auto begin = Clock::now();
        while (Clock::now() - begin < span) {
            const int frame = shown();
            if (frame >= 0 && last >= 0 && frame != last)
                ++changes, travelled += std::abs(frame_step(last, frame));
            if (frame >= 0)
                last = frame;
        }
        const double seconds = Seconds(Clock::now() - begin).count();
        return {changes / seconds, travelled / seconds};
    }

    // Stops the player and steps it, stopped, to `frame`; true once it shows it.
    bool stop_at(int frame)
    {
        // A key typed during start-up is overwritten by the start values, and the first
        // frame shows before start-up ends: the stop goes in once a frame has changed,
        // which only the playback loop does.
        if (watch(1).size() < 2)
            return false;
        give_focus(xvfb_.display(), window_);
        if (!wait_until(patience_.wait, [this] { return x_.has_focus(window_); }))
            return false;
        x_.type(XK_slash);
        for (int tries = 0; tries < 24; ++tries) {
            const int now = wait_until_still();
            if (now == frame)
                return true;
            if (now < 0)
                return false;
            x_.type(frame_step(now, frame) > 0 ? XK_asterisk : XK_slash); // one frame on, or one back
        }
        return false;
    }

    const WineBuild& build_;
    const Patience patience_;
    e2e::Xvfb xvfb_;
    e2e::XSession x_{xvfb_.display()};
    std::optional<WineProgram> program_;
    e2e::WindowId window_ = 0;
    Clock::time_point started_;
    Clock::duration blind_before_first_{};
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
    EXPECT_EQ(run.x_.caption(run.window_), caption);
    EXPECT_EQ(run.x_.size(run.window_), (e2e::Size{512, 384})) << "the client area, which is all of the X window";
    // Frame 0 stays up only through the start-up pumps, which may be too brief to see;
    // frame 1 then stays for the whole count of the first pass, at least 40 ms. Only a
    // longer gap in the watching can miss both.
    const auto blind = std::chrono::duration_cast<std::chrono::milliseconds>(run.blind_before_first_);
    if (blind < 40ms)
        EXPECT_TRUE(first == 0 || first == 1) << "the first frame seen at client (2, 2) is " << first;
    else
        std::cout << "a gap of " << blind.count() << " ms in the watching; first frame seen: " << first << '\n';
    std::cout << "start to the first frame under Wine: " << to_first_frame << " s\n";
    RecordProperty("start_to_first_frame_ms", static_cast<int>(to_first_frame * 1000));

    // Forward through the cycle. Wine copies the window to the X screen in batches and
    // the test process may miss a look, so a step may skip a few frames; it never goes
    // back or stands still, and on the whole it moves about one frame at a time.
    const std::vector<int> seen = run.watch(8);
    ASSERT_EQ(seen.size(), 9U) << "the frames stopped changing";
    int travelled = 0;
    for (std::size_t i = 1; i < seen.size(); ++i) {
        const int step = frame_step(seen[i - 1], seen[i]);
        EXPECT_TRUE(step >= 1 && step <= 6) << "frame " << seen[i - 1] << " then " << seen[i];
        travelled += step;
    }
    EXPECT_LE(travelled, 24) << "8 changes seen over " << travelled << " frames: far more skipped than shown";

    give_focus(run.xvfb_.display(), run.window_);
    ASSERT_TRUE(wait_until(run.patience_.wait, [&] { return run.x_.has_focus(run.window_); }))
        << "the window never got the focus";
    run.x_.type(XK_slash);
    EXPECT_GE(run.wait_until_still(), 0) << "still playing after '/'";

    const auto escape = Clock::now();
    run.x_.type(XK_Escape);
    EXPECT_EQ(run.program_->wait_for_end(run.patience_.wait), "exit status 0");
    std::cout << "Escape to the end: " << Seconds(Clock::now() - escape).count() << " s\n";
}

// The pointer sets the pace: a count of one step on the left edge (x = 0), the longest
// count at the lower right, 2.9 million steps, over 0.1 s a frame. The slow pace is
// watched exactly; of the fast one only the changes seen are counted, fewer than the
// frames shown, and still more than the slow pace shows.
TEST_P(WineWindow, PointerAtTheLeftEdgeRunsFasterThanAtTheLowerRight)
{
    WineRun& run = *run_;
    ASSERT_GE(run.wait_for_playback(), 0);
    const auto span = run.patience_.pace;
    const auto start = run.pace(span); // the pointer is away from the window
    const auto slow = run.pace_at(e2e::shown_left + 507, e2e::shown_top + 381, span);
    const auto fast = run.pace_at(e2e::shown_left, e2e::shown_top + 100, span);
    std::cout << "start pace: " << start.frames_per_second << " frames/s; lower right: " << slow.frames_per_second
              << " frames/s; left edge: at least " << fast.changes_per_second << " frames/s\n";
    EXPECT_GT(slow.frames_per_second, 0) << "no frame changed at the slowest pace";
    EXPECT_GT(fast.changes_per_second, 2 * slow.frames_per_second);
}

// Between frames the program sleeps, in both builds. Counted, not timed: looked at
// 300 times while it plays, it is found waiting in nearly all of them (a count that
// spun would be found running). Each of its calls into the Wine server blocks until it
// answers, so it wakes about ten times a picture; a wait that polled would call the
// server hundreds of times a picture. The CPU it used is printed for the reader.
TEST_P(WineWindow, IdlesBetweenFramesAtTheStartPace)
{
    WineRun& run = *run_;
    ASSERT_GE(run.wait_for_playback(), 0);
    const e2e::Idling idling = e2e::count_idling(*run.program_, run.x_, run.window_);
    std::cout << idling << '\n';
    EXPECT_GE(idling.pictures, 10 * idling.seconds) << "not playing";
    EXPECT_GE(idling.found_waiting, e2e::Idling::looks / 2)
        << "the program ran rather than waited between its pictures";
    EXPECT_LE(idling.wake_ups, 40 * idling.pictures) << "the program woke too often between its pictures";
}

// Near the top-left corner a pass takes about 0.1 ms, yet the window gets no more
// pictures than a display refreshes (Xvfb names no rate: 60 a second). The CPU
// figure is printed beside it, beside the start pace's of the row above.
TEST_P(WineWindow, AtTheFastestPaceNoMorePicturesThanTheDisplayShows)
{
    WineRun& run = *run_;
    ASSERT_GE(run.wait_for_playback(), 0);
    for (const auto& [x, y] : {std::pair{3, 3}, std::pair{100, 80}}) {
        run.x_.move_pointer(run.window_, e2e::shown_left + x, e2e::shown_top + y);
        std::this_thread::sleep_for(run.patience_.still);
        const double cpu_before = run.program_->cpu_seconds();
        const auto begin = Clock::now();
        const int pictures = run.x_.count_drawings(run.window_, {400, 300}, std::chrono::milliseconds(3000));
        const double wall = Seconds(Clock::now() - begin).count();
        const double cpu = run.program_->cpu_seconds() - cpu_before;
        std::cout << "at (" << x << ", " << y << "): " << pictures / wall << " pictures/s, CPU " << cpu / wall * 100
                  << " % of a core\n";
        EXPECT_LE(pictures, 3 * 60 + 3) << "at (" << x << ", " << y << ")";
        EXPECT_GT(pictures, 0) << "at (" << x << ", " << y << "): not playing";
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

    // A grab that shows one frame: Wine may copy a new one to the X screen meanwhile.
    std::optional<e2e::Image> grab;
    e2e::Image blocks{e2e::shown_width, e2e::shown_height, {}};
    int frame = -1;
    wait_until(run.patience_.start, [&] {
        grab = run.x_.grab(run.window_, 0, 0, 512 * s, 384 * s);
        if (!grab)
            return false;
        blocks.pixels.clear();
        for (int r = 0; r < e2e::shown_height; ++r)
            for (int c = 0; c < e2e::shown_width; ++c)
                blocks.pixels.push_back(grab->at((2 + c) * s, (2 + r) * s));
        const FrameSet::Likeness closest = FrameSet::get().closest(blocks, grid);
        frame = closest.difference <= tolerance ? closest.frame : -1;
        return frame >= 0;
    });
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
