// Thousands of pointer moves a second must not stop the playback: each pump takes
// only the events waiting when it begins, so the loop keeps passing and showing.
#include "player_window.h"
#include "x_watch.h"

#include <gtest/gtest.h>

#include <iostream>

namespace kavrel::reliability {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class PointerMoveFlood : public e2e::PlayerWindow {};

TEST_F(PointerMoveFlood, PlaybackGoesOn)
{
    wait_for_playback();
    const Area window = window_area(xvfb_.display(), window_);
    // Near the drawing area's corner the pace count is short, so passes, and with
    // them pumps, come fast and meet the flood often.
    const Area corner{window.x + 4, window.y + 4, 60, 40};
    constexpr int per_second = 5000;
    constexpr auto span = 4s;
    PointerFlood flood(xvfb_.display(), corner, per_second, span);

    int changes = 0;
    int last = shown();
    const auto end = Clock::now() + span - 500ms;
    while (Clock::now() < end) {
        const int frame = shown();
        if (frame >= 0 && frame != last)
            ++changes;
        if (frame >= 0)
            last = frame;
    }
    const long sent = flood.wait();

    EXPECT_GE(sent, per_second * 3) << "the flood fell short";
    // At this pace the frame changes every few milliseconds; a pump stuck in the
    // flood would leave one frame standing.
    EXPECT_GE(changes, 20) << sent << " moves sent";
    EXPECT_TRUE(player_->running()) << end_status();
    std::cout << sent << " moves, " << changes << " frame changes seen\n";
}

} // namespace
} // namespace kavrel::reliability
