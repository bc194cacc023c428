// Thousands of pointer moves a second must not stop the playback: each pump takes
// only the events waiting when it begins, so the loop keeps passing and showing.
#include "player_window.h"
#include "x_watch.h"

#include <gtest/gtest.h>

#include <iostream>
#include <thread>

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

    // Judged on the record, from after the flood has begun to before it ends; each
    // look at the window meanwhile must show one of the record's pictures.
    std::this_thread::sleep_for(500ms);
    playback_->mark();
    const auto end = Clock::now() + span - 1000ms;
    while (Clock::now() < end) {
        shown();
        std::this_thread::sleep_for(10ms);
    }
    const std::size_t pictures = since_input().size();
    const long sent = flood.wait();

    EXPECT_GE(sent, per_second * 3) << "the flood fell short";
    // At this pace the display shows a new picture at each refresh; a pump stuck in the
    // flood would leave one picture standing.
    EXPECT_GE(pictures, 20U) << sent << " moves sent";
    EXPECT_TRUE(player_->running()) << end_status();
    std::cout << sent << " moves, " << pictures << " pictures in 3 s of it\n";
}

} // namespace
} // namespace kavrel::reliability
