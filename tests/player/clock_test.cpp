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

TEST(Clock, FastPassesShowTheModelsFrameAtEachRefreshAndNoMore)
{
    TimedRig rig;
    // The pointer on the top edge: the fastest pace, one step a pass.
    rig.at(1ms, [](Kavrel& f) { f.Picture1_MouseMove(0, 0, 300, 0); });
    rig.at(1s + 1ms, [](Kavrel&) {});
    rig.run(startup_pumps + 2);
    // The pump at the first pass's end took the move; the passes from then on are short.
    const Time fast_from = start_pass;
    const Time fast = pass_length(0);
    const int first_fast_frame = 2;
    const std::vector<PictureSet> sets = rig.sets_after(fast_from - 1ns);
    ASSERT_GE(sets.size(), 55u);
    EXPECT_LE(sets.size(), 61u) << "at most one picture a refresh of a 60 Hz display";
    for (std::size_t i = 0; i < sets.size(); ++i) {
        const Time::rep passes_begun = (sets[i].at - fast_from) / fast;
        EXPECT_EQ(sets[i].frame, (first_fast_frame + passes_begun) % 24) << "picture " << i;
        if (i > 0)
            EXPECT_GE(sets[i].at - sets[i - 1].at, rig.window.refresh) << "picture " << i;
    }
    // The pump that took the last event closes a pass on the model's grid.
    const Time last_pump = rig.window.pump_times.back() - rig.start;
    EXPECT_EQ((last_pump - fast_from) % fast, Time::zero());
    EXPECT_EQ(rig.form.l, (first_fast_frame + (last_pump - fast_from) / fast - 1) % 24);
    EXPECT_LE(rig.window.waits, 62);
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
