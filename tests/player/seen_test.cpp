// What a user sees of the core, pinned by numbers written out rather than taken from
// the code's own constants: the frame the window ends on when Space stops a fast run,
// the frames a slow pace shows after a fast one, the record of pictures, the pace at
// the picture's corners; and that a run which never ends fails its test at once.
#include "fake_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <type_traits>

namespace kavrel::testing {
namespace {

using namespace std::chrono_literals;

// The model's times, written out: a pass lasts 68 us of its own and 40 ns for each
// step of its count, k + 1 of them.
constexpr Time fastest_pass = 68'040ns;   // k = 0, at the picture's top and left edges
constexpr Time start_pass = 40'068'040ns; // k = 1000000
constexpr Time refresh = 16'666'666ns;    // the fake display's, 60 Hz

void press(Kavrel& form, char key)
{
    std::int16_t code = key;
    form.Picture1_KeyPress(code);
}

// A rig on a timeline: only the events given wake the player.
struct TimedRig : Rig {
    Time start = window.time; // the first pass begins here: the start-up takes no time

    TimedRig() { window.every_pass_has_event = false; }

    void at(Time after_start, std::function<void(Kavrel&)> event)
    {
        window.events.emplace(start + after_start, [this, event = std::move(event)] { event(form); });
    }
};

// The holders' pictures in one block, holder 1's at the lowest address or at the
// highest: where the frames lie must not change what the window shows.
void place_pictures(FakeWindow& window, bool ascending)
{
    auto block = std::make_shared<std::array<Picture, frame_count>>();
    for (int holder = 1; holder <= frame_count; ++holder) {
        Picture& picture = (*block)[static_cast<std::size_t>(ascending ? holder - 1 : frame_count - holder)];
        picture.holder = holder;
        window.pictures[static_cast<std::size_t>(holder - 1)] = PictureHandle(block, &picture);
    }
}

// Space stops a fast run at a moment between two refreshes: the frame it stops on is
// held back until the display can show it, and then shown, whatever the moment and
// wherever the frames lie in memory.
TEST(Seen, SpaceStoppingAFastRunEndsOnThePlayersFrame)
{
    constexpr int moments = 48; // spread evenly across one refresh
    for (const bool ascending : {true, false}) {
        int held_back = 0;
        for (int moment = 0; moment < moments; ++moment) {
            TimedRig rig;
            place_pictures(rig.window, ascending);
            ASSERT_EQ(rig.window.pictures.front().get() < rig.window.pictures.back().get(), ascending);
            const Time stop = 500ms + refresh * moment / moments;
            rig.at(1ms, [](Kavrel& f) { f.Picture1_MouseMove(0, 0, 300, 0); }); // the top edge: fastest
            rig.at(stop, [](Kavrel& f) { press(f, ' '); });
            rig.run(1000); // ends when the stopped player would wait for good
            const std::string row = std::string(ascending ? "ascending" : "descending") + " addresses, stop at " +
                                    std::to_string(moment) + "/48 of a refresh";
            ASSERT_EQ(rig.form.n, 0) << row << ": not stopped";
            ASSERT_TRUE(rig.window.on_surface) << row;
            ASSERT_FALSE(rig.window.set_at.empty()) << row;
            const int frame = static_cast<int>(rig.form.l);
            EXPECT_EQ(rig.window.on_surface->holder - 1, frame)
                << row << ": the window stays on an older frame than the player's";
            EXPECT_EQ(rig.window.records.back().frame, frame) << row;
            const Time stop_pump = rig.window.pump_times.back();
            EXPECT_GE(stop_pump - rig.start, stop) << row;
            EXPECT_LE(rig.window.set_at.back().at - stop_pump, refresh) << row << ": the stopped frame came late";
            held_back += rig.window.set_at.back().at > stop_pump;
        }
        // The table tries what it claims: most stops come too soon after a picture to show another.
        EXPECT_GE(held_back, moments * 3 / 4) << (ascending ? "ascending" : "descending");
    }
}

// A place on the picture, in the units the windows hand to the mouse handler, and the
// pass it gives. The picture's last column, pixel 507 of 508, is 507 x 512 / 508 units;
// its last visible row, pixel 381 of the surface's 764, is 381 x 384 / 764.
struct Place {
    const char* name;
    float x, y;
    Time pass;
};

const Place corners_and_centre[] = {
    {"upper left corner", 0, 0, 68'040ns},
    {"upper right corner", 510.992126f, 0, 68'040ns},
    {"lower left corner", 0, 191.497375f, 68'040ns},
    {"lower right corner", 510.992126f, 191.497375f, 117'492'400ns}, // k = 2935609.5
    {"centre", 256, 96, 29'559'240ns},                               // k = 737280
};

TEST(Seen, ThePaceAtThePicturesCornersAndCentre)
{
    for (const Place& place : corners_and_centre) {
        Rig rig;
        // A move in a pump sets the count of the passes from then on.
        rig.run(startup_pumps + 3, [&](int pump) {
            if (pump == startup_pumps + 1)
                rig.form.Picture1_MouseMove(0, 0, place.x, place.y);
        });
        EXPECT_EQ(rig.window.pump_times[startup_pumps] - rig.window.pump_times[startup_pumps - 1], start_pass)
            << "the start pace";
        EXPECT_EQ(rig.pump_intervals(), (std::vector<Time>{place.pass, place.pass})) << place.name;
        EXPECT_EQ(rig.shown, (std::vector<int>{0, 1, 2, 3})) << place.name;
    }
}

// A place of 20 ms a pass, between one refresh and two (k = 498000).
const Place twenty_ms{"a place of 20 ms a pass, between one refresh and two", 100, 166, 19'988'040ns};

// A fast run, a move to `place` at `to_slow`, and a move back 600 ms on; with
// `moves_every`, a hand that keeps moving sends a move to the same place that often
// meanwhile, and to the fast place after. Every frame the model passes at the slow
// pace (slower than the display) is shown, in its own pass and once; back at the
// fastest pace the display gets the model's frame, at most one picture a refresh.
void expect_every_slow_frame_once(const Place& place, Time to_slow, const std::string& row,
                                  Time moves_every = Time::zero(), Time events_told_late = Time::zero())
{
    TimedRig rig;
    rig.window.event_lateness = events_told_late;
    // Where the player stood when a pump took a move.
    struct Mark {
        Time pump;
        int frame;
        std::size_t sets;
    } slow_from{}, slow_to{};
    const Time back = to_slow + 600ms;
    rig.window.stop_at = rig.start + back + place.pass + 200ms;
    rig.at(1ms, [](Kavrel& f) { f.Picture1_MouseMove(0, 0, 300, 0); });
    rig.at(to_slow, [&](Kavrel& f) {
        f.Picture1_MouseMove(0, 0, place.x, place.y);
        slow_from = {rig.window.time, static_cast<int>(f.l), rig.window.set_at.size()};
    });
    rig.at(back, [&](Kavrel& f) {
        f.Picture1_MouseMove(0, 0, 300, 0);
        slow_to = {rig.window.time, static_cast<int>(f.l), rig.window.set_at.size()};
    });
    if (moves_every > Time::zero()) {
        for (Time at = to_slow + moves_every; at < back; at += moves_every)
            rig.at(at, [&](Kavrel& f) { f.Picture1_MouseMove(0, 0, place.x, place.y); });
        for (Time at = back + moves_every; at < rig.window.stop_at - rig.start; at += moves_every)
            rig.at(at, [](Kavrel& f) { f.Picture1_MouseMove(0, 0, 300, 0); });
    }
    rig.run(100000); // ends at stop_at
    ASSERT_GT(slow_to.pump, slow_from.pump) << row;

    // The slow passes run from the pump that took the move to the one that took the move back.
    const Time slow = slow_to.pump - slow_from.pump;
    EXPECT_EQ(slow % place.pass, Time::zero()) << row;
    const auto passes = static_cast<std::size_t>(slow / place.pass);
    EXPECT_EQ(slow_to.frame, static_cast<int>((static_cast<std::size_t>(slow_from.frame) + passes) % 24)) << row;
    // Each slow pass's frame is set within the pass, but the first one's may be on
    // screen already: the last picture of the fast run, which samples the turn.
    const std::vector<PictureSet>& sets = rig.window.set_at;
    ASSERT_GT(slow_from.sets, 0u) << row;
    const int first = (slow_from.frame + 1) % 24;
    const std::size_t shown_before = sets[slow_from.sets - 1].frame == first ? 1 : 0;
    std::vector<int> passed, shown;
    for (std::size_t pass = shown_before; pass < passes; ++pass)
        passed.push_back(static_cast<int>((static_cast<std::size_t>(first) + pass) % 24));
    for (std::size_t i = slow_from.sets; i < slow_to.sets; ++i)
        shown.push_back(sets[i].frame);
    ASSERT_EQ(shown, passed) << row << ": the frames shown at the slow pace, and those it passed";
    for (std::size_t pass = shown_before; pass < passes; ++pass) {
        const Time set = sets[slow_from.sets + pass - shown_before].at;
        const Time begins = slow_from.pump + place.pass * static_cast<Time::rep>(pass);
        EXPECT_GE(set, begins) << row << ", slow pass " << pass;
        EXPECT_LT(set, begins + place.pass) << row << ", slow pass " << pass;
    }

    // Back at the fastest pace: the model's frame, at most one picture a refresh.
    ASSERT_GE(sets.size() - slow_to.sets, 11u) << row;
    for (std::size_t i = slow_to.sets; i < sets.size(); ++i) {
        const Time since = sets[i].at - slow_to.pump;
        ASSERT_GE(since, Time::zero()) << row;
        EXPECT_EQ(sets[i].frame, (slow_to.frame + 1 + since / fastest_pass) % 24) << row << ", fast picture " << i;
        if (i > slow_to.sets) {
            EXPECT_GE(sets[i].at - sets[i - 1].at, refresh) << row << ", fast picture " << i;
        }
    }
}

TEST(Seen, AMoveFromAFastPlaceToASlowOneAndBackShowsEverySlowFrameOnce)
{
    constexpr int moments = 12; // of the move to the slow place, spread across one refresh
    for (const Place& place : {twenty_ms, corners_and_centre[4], corners_and_centre[3]})
        for (int moment = 0; moment < moments; ++moment)
            expect_every_slow_frame_once(place, 500ms + refresh * moment / moments,
                                         std::string(place.name) + ", the move at " + std::to_string(moment) +
                                             "/12 of a refresh");
}

// A move that wakes the wait for the next picture in the pass after a held-back one
// still lets that pass's frame show before its pump (the wait used to end the pass
// there, and a frame of the 20 ms place went unseen: 8, 10 for 8, 9, 10).
// A wait that tells of an event late, past the picture it waited for (a busy machine),
// still shows each frame within its own pass: the frame is the model's from the event on.
TEST(Seen, MovesThatKeepComingAtASlowPlaceHideNoFrame)
{
    constexpr int moments = 12;
    for (const Time late : {Time::zero(), Time(9ms)})
        for (const Time every : {Time(7ms), Time(21ms)})
            for (int moment = 0; moment < moments; ++moment)
                expect_every_slow_frame_once(twenty_ms, 500ms + refresh * moment / moments,
                                             "a move every " + std::to_string(every / 1ms) + " ms, told " +
                                                 std::to_string(late / 1ms) + " ms late, the first at " +
                                                 std::to_string(moment) + "/12 of a refresh",
                                             every, late);
}

// The passes between two pictures nobody can see are not performed: after a move to a
// place faster than the display, the player pumps only to take an event, or at the end
// of a pass whose successor's picture shows as it begins; never at the end of a pass
// whose picture it held back for the display, when the next one's is held back too.
TEST(Seen, AMoveToAPlaceFasterThanTheDisplayPumpsOnlyForAnEventOrAPicture)
{
    const Place places[] = {
        {"a place of 6 ms a pass", 100, 50, 6'068'040ns},    // k = 150000
        {"a place of 12 ms a pass", 100, 100, 12'068'040ns}, // k = 300000
    };
    constexpr int moments = 12; // of the move, spread across one refresh
    for (const Place& place : places) {
        for (int moment = 0; moment < moments; ++moment) {
            TimedRig rig;
            rig.window.stop_at = rig.start + 900ms;
            std::vector<Time> taken; // the times of the pumps that took an event
            const auto event = [&](Time at, std::function<void(Kavrel&)> act) {
                rig.at(at, [&, act](Kavrel& f) {
                    act(f);
                    taken.push_back(rig.window.time);
                });
            };
            event(1ms, [](Kavrel& f) { f.Picture1_MouseMove(0, 0, 300, 0); });
            event(500ms + refresh * moment / moments, [&](Kavrel& f) { f.Picture1_MouseMove(0, 0, place.x, place.y); });
            event(800ms, [](Kavrel&) {});
            rig.run(1000); // ends at stop_at
            const std::string row = std::string(place.name) + ", the move at " + std::to_string(moment) + "/12 of a refresh";
            ASSERT_EQ(taken.size(), 3u) << row;
            const std::vector<Time>& pumps = rig.window.pump_times;
            for (std::size_t i = startup_pumps; i < pumps.size(); ++i) {
                bool picture = false;
                for (const PictureSet& set : rig.window.set_at)
                    picture = picture || set.at == pumps[i];
                EXPECT_TRUE(picture || std::find(taken.begin(), taken.end(), pumps[i]) != taken.end())
                    << row << ": pump " << i + 1 << ", " << (pumps[i] - rig.start).count()
                    << " ns on, took no event and began no picture";
            }
        }
    }
}

// The record of pictures, read back: frames 0 to 23 in order, frame 0 at the start,
// each later one at the model time of its pass, whatever the window's clock says then.
TEST(Seen, TheRecordGivesEachPictureItsFrameAndModelTime)
{
    for (const Time start : {Time::zero(), Time(1s), Time::max() - Time(24h)}) {
        Rig rig;
        rig.window.time = start;
        // The wake-up that ends the sixth pass comes 3 ms late, too little to slip the
        // model: the seventh pass's picture is set 3 ms after its model time.
        rig.run(startup_pumps + 23, [&](int pump) {
            if (pump == startup_pumps + 5)
                rig.window.lateness = 3ms;
        });
        const std::string row = "the clock from " + std::to_string(start.count()) + " ns";
        const std::vector<PictureSet>& records = rig.window.records;
        ASSERT_EQ(records.size(), 24u) << row;
        EXPECT_EQ(records[0].frame, 0) << row;
        EXPECT_EQ(records[0].at, start) << row << ": frame 0 is not recorded at the start";
        for (int frame = 1; frame < 24; ++frame) {
            const PictureSet& record = records[static_cast<std::size_t>(frame)];
            EXPECT_EQ(record.frame, frame) << row;
            EXPECT_EQ(record.at, start + start_pass * (frame - 1)) << row << ", frame " << frame;
        }
        ASSERT_EQ(rig.window.set_at.size(), 24u) << row;
        EXPECT_EQ(rig.window.set_at[7].at - records[7].at, 3ms) << row << ": the late wake-up did not happen";
    }
}

// A test that expects a runtime_error of the player must not take a runaway for it.
static_assert(!std::is_base_of_v<std::runtime_error, Runaway>);

// A fast run with no event to come never pumps, as nobody could see its passes, and
// nothing stops it: the fake window's bound ends it, and says where it was.
TEST(FakeWindow, ARunThatNeverEndsFailsItsTestWithWhereItWas)
{
    TimedRig rig;
    rig.at(1ms, [](Kavrel& f) { f.Picture1_MouseMove(0, 0, 300, 0); });
    try {
        rig.run(1000);
        ADD_FAILURE() << "the run ended";
    } catch (const Runaway& runaway) {
        const std::string what = runaway.what();
        EXPECT_NE(what.find("call 1000001 of the fake window"), std::string::npos) << what;
        EXPECT_NE(what.find("passes the bound of 1000000 calls"), std::string::npos) << what;
        EXPECT_NE(what.find("wait_for_event"), std::string::npos) << what;
    }
    EXPECT_EQ(rig.window.call_total, 1'000'001);
}

} // namespace
} // namespace kavrel::testing
