// The playback loop: run steps, commands in every state, and the pacing count.
#include "fake_window.h"

#include <gtest/gtest.h>

namespace kavrel::testing {
namespace {

TEST(Playback, WithNoInputRunsForwardOneFramePerPassAndWraps)
{
    Rig rig;
    rig.run(startup_pumps + 50);
    for (std::size_t pass = 0; pass < rig.shown.size(); ++pass)
        EXPECT_EQ(rig.shown[pass], static_cast<int>(pass % 24)) << "pass " << pass;
}

struct PlayerState {
    const char* name;
    double n, m, mm;
};
constexpr PlayerState stopped{"stopped", 0, 0, 0};
constexpr PlayerState start{"start", 1, 0, 0};
constexpr PlayerState forward{"run forward", 1, 0, 1};
constexpr PlayerState backward{"run backward", 1, 1, 0};

struct CommandCase {
    PlayerState from;
    double command; // stored in n between two passes; 1 when there is none
    int move;       // frames from the frame shown before, modulo 24
    PlayerState to;
};

// Every command from every state, including wrapping at both ends of the cycle.
const CommandCase command_cases[] = {
    {stopped, -1, -2, backward}, {start, -1, -2, backward}, {forward, -1, -2, backward}, {backward, -1, -2, backward},
    {stopped, 3, 2, forward},    {start, 3, 2, forward},    {forward, 3, 2, forward},    {backward, 3, 2, forward},
    {stopped, -2, -1, stopped},  {start, -2, -1, stopped},  {forward, -2, 0, stopped},   {backward, -2, 0, stopped},
    {stopped, 2, 1, stopped},    {start, 2, 1, stopped},    {forward, 2, 0, stopped},    {backward, 2, 0, stopped},
    {stopped, 0, 0, stopped},    {start, 1, 1, start},      {forward, 1, 1, forward},    {backward, 1, -1, backward},
};

TEST(Playback, CommandTable)
{
    for (const int frame : {0, 1, 12, 22, 23}) {
        for (const CommandCase& c : command_cases) {
            Rig rig;
            const int setup = startup_pumps + 1, command = setup + 1;
            rig.run(command + 2, [&](int pump) {
                Kavrel& f = rig.form;
                if (pump == setup) {
                    f.l = frame;
                    f.n = c.from.n, f.m = c.from.m, f.mm = c.from.mm;
                }
                if (pump == command)
                    f.n = c.command;
            });
            // The pass after setup re-shows its own frame, having moved by one state step.
            const int before = rig.frame_before_pump(command);
            const int after = rig.frame_before_pump(command + 1);
            const std::string row = std::string(c.from.name) + " + n=" + std::to_string(int(c.command)) +
                                    " from frame " + std::to_string(before);
            EXPECT_EQ(after, (before + c.move + 24) % 24) << row;
            EXPECT_EQ(rig.form.n, c.to.n) << row;
            EXPECT_EQ(rig.form.m, c.to.m) << row;
            EXPECT_EQ(rig.form.mm, c.to.mm) << row;
        }
    }
}

TEST(Playback, StoppedPlayerShowsItsFrameOnceThenPumpsEachPassWithNothingNew)
{
    Rig rig;
    rig.run(startup_pumps + 6, [&](int pump) {
        if (pump == startup_pumps + 2)
            rig.form.n = 2;
    });
    EXPECT_EQ(rig.shown, (std::vector<int>{0, 1, 2, 3, 3, 3, 3}));
    EXPECT_EQ(rig.window.set_at.size(), 4u) << "frames 0 to 3, each once";
    EXPECT_EQ(rig.pump_intervals().size(), 5u);
}

TEST(FrameDelay, CountsFromZeroUpToKInclusive)
{
    const struct {
        double k;
        long steps;
    } cases[] = {{-1, 0}, {-0.5, 0}, {0, 1}, {0.5, 1}, {1, 2}, {2.5, 3}, {10000, 10001}, {1000000, 1000001}, {3000000, 3000001}};
    for (const auto& c : cases) {
        Rig rig;
        // A k stored in a pump sets the count that closes the next pass.
        rig.run(startup_pumps + 2, [&](int pump) {
            if (pump == startup_pumps + 1)
                rig.form.k = c.k;
        });
        const std::vector<Time> intervals = rig.pump_intervals();
        ASSERT_EQ(intervals.size(), 1u);
        EXPECT_EQ(rig.window.pump_times[startup_pumps] - rig.window.pump_times[startup_pumps - 1],
                  pass_time + 1000001 * step_time)
            << "start value";
        EXPECT_EQ(intervals[0], pass_time + c.steps * step_time) << "k = " << c.k;
    }
}

} // namespace
} // namespace kavrel::testing
