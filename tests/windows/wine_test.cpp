// The x86-64 build of the Windows program under Wine, on its own Xvfb: its window, its
// first frames, and the inputs that stop and end it. The system's decoder may round a
// little differently from TurboJPEG, so a grab is matched to the nearest decoded frame
// within a tolerance rather than pixel for pixel.
#include "frame_set.h"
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
#include <vector>

namespace kavrel::windows {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using e2e::FrameSet;

constexpr const char* caption = "Dravelin KavrelVersion,Daz  Use: SpaceBar + - / * mouse , .  ESC to Quit";
constexpr auto start_patience = 90s; // the first start in a fresh prefix takes seconds
constexpr auto patience = 15s;
constexpr int tolerance = 6;  // mean difference per colour channel for a match
constexpr int grid = 4;       // every 4th pixel both ways is plenty to tell frames apart

int channel_difference(std::uint32_t a, std::uint32_t b)
{
    int sum = 0;
    for (int shift = 0; shift < 24; shift += 8)
        sum += std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
    return sum;
}

// The mean difference per channel between a grab of the shown part and a frame.
double difference(const e2e::Image& shown, int frame)
{
    long sum = 0, count = 0;
    for (int y = 0; y < e2e::shown_height; y += grid)
        for (int x = 0; x < e2e::shown_width; x += grid, ++count)
            sum += channel_difference(shown.at(x, y), FrameSet::get().pixel(frame, x, y));
    return static_cast<double>(sum) / static_cast<double>(3 * count);
}

class WineWindow : public testing::Test {
protected:
    void SetUp() override
    {
        x_.park_pointer();
        FrameSet::get(); // decoded now, not in the middle of the watching
        started_ = Clock::now();
        program_.emplace(xvfb_.display(), "wine-" + std::string(test_name()) + ".log");
        wait_until(start_patience, [this] { return (window_ = x_.find_window("Dravelin")) != 0; });
        ASSERT_NE(window_, 0UL) << "no window; the program: " << program_->wait_for_end(0ms);
    }

    static const char* test_name() { return testing::UnitTest::GetInstance()->current_test_info()->name(); }

    template <typename Done> static bool wait_until(Clock::duration limit, Done done)
    {
        for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
            if (done())
                return true;
            std::this_thread::sleep_for(2ms);
        }
        return done();
    }

    // The frame on screen now, or -1 when the window shows none within the tolerance.
    int shown()
    {
        const std::optional<e2e::Image> grab =
            x_.grab(window_, e2e::shown_left, e2e::shown_top, e2e::shown_width, e2e::shown_height);
        if (!grab)
            return -1;
        int best = -1;
        double best_difference = tolerance;
        for (int frame = 0; frame < 24; ++frame) {
            const double d = difference(*grab, frame);
            if (d <= best_difference)
                best = frame, best_difference = d;
        }
        return best;
    }

    // The first frame seen, once the window shows one. Notes the longest gap between
    // two looks at the window before it, to tell whether a frame could have slipped by.
    int wait_for_playback()
    {
        int frame = -1;
        auto last_look = Clock::now();
        wait_until(start_patience, [&] {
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
        wait_until(patience, [&] {
            const int frame = shown();
            if (frame >= 0 && frame != seen.back())
                seen.push_back(frame);
            return static_cast<int>(seen.size()) > changes;
        });
        return seen;
    }

    // The frame once it has stayed put for half a second (a dozen frame times), or -1.
    int wait_until_still()
    {
        int frame = shown();
        auto since = Clock::now();
        const bool still = wait_until(patience, [&] {
            const int now = shown();
            if (now != frame)
                frame = now, since = Clock::now();
            return frame >= 0 && Clock::now() - since > 500ms;
        });
        return still ? frame : -1;
    }

    e2e::Xvfb xvfb_;
    e2e::XSession x_{xvfb_.display()};
    std::optional<WineProgram> program_;
    e2e::WindowId window_ = 0;
    Clock::time_point started_;
    Clock::duration blind_before_first_{};
};

// The signed step from one frame to the next around the cycle, -11 to 12.
int frame_step(int from, int to) { return (to - from + 24 + 11) % 24 - 11; }

TEST_F(WineWindow, OpensPlaysFromTheStartStopsOnSlashAndEndsOnEscape)
{
    const int first = wait_for_playback();
    const auto to_first_frame = std::chrono::duration<double>(Clock::now() - started_).count();
    EXPECT_EQ(x_.caption(window_), caption);
    EXPECT_EQ(x_.size(window_), (e2e::Size{512, 384})) << "the client area, which is all of the X window";
    // Frame 0 stays up only through the start-up pumps, which may be too brief to see;
    // frame 1 then stays for the whole count of the first pass, at least 40 ms. Only a
    // longer gap in the watching can miss both.
    const auto blind = std::chrono::duration_cast<std::chrono::milliseconds>(blind_before_first_);
    if (blind < 40ms)
        EXPECT_TRUE(first == 0 || first == 1) << "the first frame seen at client (2, 2) is " << first;
    else
        std::cout << "a gap of " << blind.count() << " ms in the watching; first frame seen: " << first << '\n';
    std::cout << "start to the first frame under Wine: " << to_first_frame << " s\n";
    RecordProperty("start_to_first_frame_ms", static_cast<int>(to_first_frame * 1000));

    // Forward through the cycle. Wine copies the window to the X screen in batches and
    // the test process may miss a look, so a step may skip a few frames; it never goes
    // back or stands still, and on the whole it moves about one frame at a time.
    const std::vector<int> seen = watch(8);
    ASSERT_EQ(seen.size(), 9U) << "the frames stopped changing";
    int travelled = 0;
    for (std::size_t i = 1; i < seen.size(); ++i) {
        const int step = frame_step(seen[i - 1], seen[i]);
        EXPECT_TRUE(step >= 1 && step <= 6) << "frame " << seen[i - 1] << " then " << seen[i];
        travelled += step;
    }
    EXPECT_LE(travelled, 24) << "8 changes seen over " << travelled << " frames: far more skipped than shown";

    give_focus(xvfb_.display(), window_);
    ASSERT_TRUE(wait_until(patience, [this] { return x_.has_focus(window_); })) << "the window never got the focus";
    x_.type(XK_slash);
    EXPECT_GE(wait_until_still(), 0) << "still playing after '/'";

    x_.type(XK_Escape);
    EXPECT_EQ(program_->wait_for_end(patience), "exit status 0");
}

// Both other ways out end the run as Escape does.
TEST_F(WineWindow, DoubleClickEndsWithStatusZero)
{
    ASSERT_GE(wait_for_playback(), 0);
    x_.move_pointer(window_, 200, 100);
    x_.double_click();
    EXPECT_EQ(program_->wait_for_end(patience), "exit status 0");
}

TEST_F(WineWindow, CloseRequestEndsWithStatusZero)
{
    ASSERT_GE(wait_for_playback(), 0);
    x_.request_close(window_);
    EXPECT_EQ(program_->wait_for_end(patience), "exit status 0");
}

} // namespace
} // namespace kavrel::windows
