// The loop's clock: which picture shows at which model time, which events reach which
// pump, and that passes nobody can see are not performed.
#include "fake_window.h"

#include <gtest/gtest.h>

namespace kavrel::testing {
namespace {

using namespace std::chrono_literals;

void press(Kavrel& form, char key)
{
    std::int16_t code = key;
    form.Picture1_KeyPress(code);
}

const Time start_pass = pass_length(1000000);

// A rig on a timeline: only the events given wake the player.
struct TimedRig : Rig {
    Time start = window.time; // the first pass begins here: the start-up takes no time

    TimedRig() { window.every_pass_has_event = false; }

    void at(Time after_start, std::function<void(Kavrel&)> event)
    {
        window.events.emplace(start + after_start, [this, event = std::move(event)] { event(form); });
    }

    // The pictures set after `from` (after the start), with their times from the start.
    std::vector<PictureSet> sets_after(Time from) const
    {
        std::vector<PictureSet> sets;
        for (const PictureSet& set : window.set_at)
            if (set.at - start > from)
                sets.push_back({set.at - start, set.frame});
        return sets;
    }
};

TEST(Clock, PassesSlowerThanTheRefreshShowAtTheirModelTimes)
{
    for (const Time refresh : {Time(1000000000ns / 60), start_pass}) {
        TimedRig rig;
        rig.window.refresh = refresh;
        rig.at(10 * start_pass + 1ms, [](Kavrel&) {});
        rig.run(startup_pumps + 11);
        const std::vector<PictureSet> sets = rig.sets_after(-1ns);
        ASSERT_EQ(sets.size(), 12u);
        for (int pass = 0; pass <= 10; ++pass) {
            EXPECT_EQ(sets[pass + 1].at, pass * start_pass) << "pass " << pass;
            EXPECT_EQ(sets[pass + 1].frame, (pass + 1) % 24) << "pass " << pass;
        }
    }
}

TEST(Clock, AStoppedPlayerSleepsUntilAnEventAndPerformsNoPass)
{
    TimedRig rig;
    rig.at(100ms, [](Kavrel& f) { press(f, '*'); });
    rig.at(3600s, [](Kavrel& f) { press(f, '*'); }); // an hour later: one step on
    rig.run(1000);
    // The '*' came in the third pass; the fourth, from the start state, steps on and stops.
    EXPECT_EQ(rig.shown, (std::vector<int>{0, 1, 2, 3, 4}));
    const std::vector<PictureSet> late = rig.sets_after(1s);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].frame, 5);
    // Dispatched at the end of the count the model had running, on the pass grid.
    EXPECT_GE(late[0].at, 3600s);
    EXPECT_LT(late[0].at, 3600s + start_pass);
    EXPECT_EQ(late[0].at % start_pass, Time::zero());
    EXPECT_EQ(rig.window.pumps, startup_pumps + 4) << "three passes, then the pump of the key an hour on";
    EXPECT_EQ(rig.window.waits, 2) << "one wait for the key, one for good";
}

TEST(Clock, TwoRunKeysBetweenTwoPassesWhileStoppedOnlyTheLaterActs)
{
    for (const bool minus_first : {true, false}) {
        TimedRig rig;
        // Stopped at the slow corner: about a quarter second a pass.
        rig.at(1ms, [](Kavrel& f) {
            f.Picture1_MouseMove(0, 0, 510.99f, 381.5f);
            press(f, '*');
        });
        rig.at(2s, [=](Kavrel& f) { press(f, minus_first ? '-' : '+'); });
        rig.at(2s + 3ms, [=](Kavrel& f) { press(f, minus_first ? '+' : '-'); });
        rig.run(1000, [&](int pump) {
            if (pump > startup_pumps + 8)
                throw StopRun{};
        });
        const std::vector<PictureSet> after = rig.sets_after(1s);
        ASSERT_FALSE(after.empty());
        const int held = rig.shown[2];
        const int expected = minus_first ? (held + 2) % 24 : (held + 22) % 24;
        EXPECT_EQ(after[0].frame, expected) << (minus_first ? "- then +" : "+ then -");
        // Both were dispatched by one pump, at the end of the count running when the first came.
        const Time slow = pass_length(510.99f * 30.0 * 381.5f);
        EXPECT_GE(after[0].at, 2s + 3ms);
        EXPECT_LT(after[0].at, 2s + slow);
    }
}

// The frame a pass of a fast run shows: `first` at the run's first pass, one on or one
// back a pass after that.
int frame_after(int first, int direction, Time::rep passes) { return ((first + direction * passes) % 24 + 24) % 24; }

TEST(Clock, FastPassesShowTheModelsFrameAtEachRefreshAndNoMore)
{
    struct Row {
        const char* name;
        char key;  // typed with the move to the top edge, or 0
        int first; // the frame of the first fast pass
        int direction;
    };
    // The pump at the first pass's end takes the move (and "-", which steps back from
    // frame 1 and runs on back: 23); the passes from then on are the fastest.
    for (const Row row : {Row{"forward", 0, 2, +1}, Row{"backward", '-', 23, -1}}) {
        TimedRig rig;
        rig.at(1ms, [&](Kavrel& f) {
            f.Picture1_MouseMove(0, 0, 300, 0);
            if (row.key)
                press(f, row.key);
        });
        rig.at(1s + 1ms, [](Kavrel&) {});
        rig.run(startup_pumps + 2);
        const Time fast_from = start_pass;
        const Time fast = pass_length(0);
        const std::vector<PictureSet> sets = rig.sets_after(fast_from - 1ns);
        ASSERT_GE(sets.size(), 55u) << row.name;
        EXPECT_LE(sets.size(), 61u) << row.name << ": at most one picture a refresh of a 60 Hz display";
        for (std::size_t i = 0; i < sets.size(); ++i) {
            const Time::rep passes_begun = (sets[i].at - fast_from) / fast;
            EXPECT_EQ(sets[i].frame, frame_after(row.first, row.direction, passes_begun)) << row.name << ", picture " << i;
            if (i > 0)
                EXPECT_GE(sets[i].at - sets[i - 1].at, rig.window.refresh) << row.name << ", picture " << i;
        }
        // The pump that took the last event closes a pass on the model's grid.
        const Time last_pump = rig.window.pump_times.back() - rig.start;
        EXPECT_EQ((last_pump - fast_from) % fast, Time::zero()) << row.name;
        EXPECT_EQ(rig.form.l, frame_after(row.first, row.direction, (last_pump - fast_from) / fast - 1)) << row.name;
        EXPECT_LE(rig.window.waits, 62) << row.name;
    }
}

// A picture held back for the display shows at its next refresh: stopped in the middle
// of a fast run, the window ends on the player's frame, not on the last one the display
// had time for.
TEST(Clock, APictureHeldBackForTheDisplayShowsAtTheNextRefresh)
{
    TimedRig rig;
    rig.at(1ms, [](Kavrel& f) { f.Picture1_MouseMove(0, 0, 300, 0); });
    rig.at(500ms, [](Kavrel& f) { press(f, ' '); });
    rig.run(1000); // ends when the stopped player would wait for good
    const Time stop_pump = rig.window.pump_times.back();
    ASSERT_FALSE(rig.window.set_at.empty());
    const PictureSet last = rig.window.set_at.back();
    EXPECT_EQ(last.frame, rig.form.l) << "the window stays on an older frame than the player's";
    EXPECT_LE(last.at - stop_pump, rig.window.refresh + start_pass) << "the stopped frame came late";
    EXPECT_EQ(rig.form.n, 0) << "not stopped";
}

// Pictures that cost more than a refresh keep the loop behind them for good; a window
// whose wait, begun late, never looks for events still has them dispatched within a
// picture or two, by the pump that ends the pass of each picture.
TEST(Clock, ALoopBehindItsPicturesStillPumps)
{
    for (const Time cost : {Time(20ms), Time(30ms), Time(100ms)}) {
        TimedRig rig;
        rig.window.picture_cost = cost;
        rig.window.waits_look_past_their_time = false;
        rig.window.stop_at = rig.start + 10s; // a loop that never pumps ends here
        rig.at(100ms, [](Kavrel& f) { f.Picture1_MouseMove(0, 0, 0, 0); }); // the fastest pace, after start-up
        rig.at(1s, [](Kavrel& f) { press(f, ' '); });
        rig.run(1000); // ends when the stopped player would wait for good
        ASSERT_FALSE(rig.window.pump_times.empty());
        const Time stop_pump = rig.window.pump_times.back() - rig.start;
        EXPECT_LT(stop_pump, 1s + 3 * cost) << "cost " << cost.count() << " ns: the stop waited for a pump";
        EXPECT_EQ(rig.form.n, 0) << "cost " << cost.count() << " ns: not stopped";
        int pictures = 0;
        for (const PictureSet& set : rig.sets_after(1s))
            pictures += set.at <= stop_pump;
        EXPECT_LE(pictures, 2) << "cost " << cost.count() << " ns: pictures between the key and its pump";
        EXPECT_EQ(rig.window.set_at.back().frame, rig.form.l) << "cost " << cost.count() << " ns";
    }
}

// Scrubbing sends a move between every two passes, so every pass has a new frame; the
// display still gets at most one picture a refresh, the one the player has reached.
TEST(Clock, AScrubFloodShowsAtMostOnePictureARefresh)
{
    Rig rig;
    constexpr int passes = 4000; // 0.47 ms each in scrub mode: about 1.9 s
    float y = 10;
    rig.run(startup_pumps + passes, [&](int pump) {
        if (pump == startup_pumps + 1)
            rig.form.Picture1_Click();
        else if (pump > startup_pumps + 1)
            rig.form.Picture1_MouseMove(0, 0, 100, y += 0.01f);
    });
    const Time from = rig.window.pump_times.at(startup_pumps + 1);
    const Time span = rig.window.time - from;
    int pictures = 0;
    for (const PictureSet& set : rig.window.set_at)
        pictures += set.at > from;
    EXPECT_GT(span, 1500ms);
    EXPECT_GE(pictures, span / rig.window.refresh - 2) << "the scrub did not show at every refresh";
    EXPECT_LE(pictures, span / rig.window.refresh + 2) << "more pictures than the display shows";
}

// A wait for the next picture that ends far too late slips the model, as a late count
// does: the next picture is a few passes on, not the frame two seconds of passes reach.
TEST(Clock, AWaitForThePictureThatWakesLateSlipsTheModel)
{
    TimedRig rig;
    // About 5 ms a pass: three or four passes a refresh, each picture waited for.
    rig.at(1ms, [](Kavrel& f) { f.Picture1_MouseMove(0, 0, 100, 125000.0f / 3000); });
    rig.at(500ms, [&](Kavrel&) { rig.window.wait_lateness = 2s; });
    rig.at(3s, [](Kavrel&) {});
    rig.run(startup_pumps + 3);
    const Time length = pass_length(125000.0f);
    const std::vector<PictureSet> sets = rig.sets_after(400ms);
    int gaps = 0;
    for (std::size_t i = 1; i < sets.size(); ++i) {
        if (sets[i].at - sets[i - 1].at < 1s)
            continue;
        ++gaps;
        const int moved = (sets[i].frame - sets[i - 1].frame + 24) % 24;
        EXPECT_LE(moved, (rig.window.refresh + most_made_up) / length + 2)
            << "moved " << moved << " frames across a late wake-up: the model caught up";
    }
    EXPECT_EQ(gaps, 1) << "the late wake-up did not happen while waiting for a picture";
}

TEST(Clock, AWakeUpFarBehindTheModelSlipsInsteadOfCatchingUp)
{
    TimedRig rig;
    rig.at(10 * start_pass + 1ms, [](Kavrel&) {});
    rig.run(startup_pumps + 11, [&](int pump) {
        if (pump == startup_pumps + 3)
            rig.window.lateness = 2s; // the next sleep wakes two seconds late
    });
    EXPECT_EQ(rig.shown, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})) << "no frame skipped";
    const std::vector<Time> intervals = rig.pump_intervals();
    EXPECT_EQ(intervals[2], start_pass + 2s);
    EXPECT_EQ(intervals[3], start_pass - most_made_up) << "only the limit is made up";
    EXPECT_EQ(intervals[4], start_pass);
}

TEST(Clock, ARefreshThePlatformDoesNotGiveIsSixtyHertz)
{
    TimedRig rig;
    rig.window.refresh = Time::zero();
    rig.at(1ms, [](Kavrel& f) { f.Picture1_MouseMove(0, 0, 0, 0); });
    rig.at(1s + 1ms, [](Kavrel&) {});
    rig.run(startup_pumps + 2);
    const std::vector<PictureSet> sets = rig.sets_after(start_pass);
    ASSERT_GE(sets.size(), 2u);
    for (std::size_t i = 1; i < sets.size(); ++i)
        EXPECT_GE(sets[i].at - sets[i - 1].at, usual_refresh) << "picture " << i;
    EXPECT_LE(sets.size(), 61u);
}

} // namespace
} // namespace kavrel::testing
