// The key and mouse handlers: what each stores, and how the loop then moves.
#include "fake_window.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace kavrel::testing {
namespace {

// Each key is pressed on a fresh rig with n at 1. The test checks whether the run ends by Ended,
// what n becomes and that the code passed in is left unchanged. The last three rows fall outside a
// byte: 27 + 256 shares Escape's low byte yet does nothing, so the whole 16-bit code is compared.
TEST(KeyPress, CommandTable)
{
    const struct {
        int code;
        double n; // n after the key, starting from 1
        bool ends;
    } cases[] = {
        {27, 1, true}, {'-', -1, false}, {'+', 3, false}, {',', 3, false}, {'/', -2, false}, {'*', 2, false},
        {' ', 2, false}, {'.', 2, false}, {'a', 1, false}, {'A', 1, false}, {'0', 1, false}, {13, 1, false},
        {8, 1, false}, {9, 1, false}, {'=', 1, false}, {'_', 1, false}, {0, 1, false}, {-27, 1, false},
        {27 + 256, 1, false}, {'-' + 65536 / 2 - 1, 1, false},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.form.n = 1;
        // A value beyond 32767 wraps on conversion: '-' + 32767 = 32812 becomes -32724.
        auto code = static_cast<std::int16_t>(c.code);
        bool ended = false;
        try {
            rig.form.Picture1_KeyPress(code);
        } catch (const Ended&) {
            ended = true;
        }
        EXPECT_EQ(ended, c.ends) << "code " << c.code;
        EXPECT_EQ(rig.form.n, c.n) << "code " << c.code;
        EXPECT_EQ(code, static_cast<std::int16_t>(c.code)) << "code " << c.code << " must stay as it was";
    }
}

// The handler takes the code as a modifiable lvalue, so a local int16 carries the key.
void press(Kavrel& form, char key)
{
    std::int16_t code = key;
    form.Picture1_KeyPress(code);
}

// Three keys land between the same two passes. The frame going from 1 to 3 shows that '+' acted,
// and that neither '-' nor the unknown 'x' did.
TEST(KeyPress, OfSeveralKeysBetweenTwoPassesTheLastActs)
{
    Rig rig;
    rig.run(startup_pumps + 3, [&](int pump) {
        if (pump == startup_pumps + 1) {
            press(rig.form, '-');
            press(rig.form, 'x'); // leaves the pending command alone
            press(rig.form, '+');
        }
    });
    EXPECT_EQ(rig.shown, (std::vector<int>{0, 1, 3, 4}));
}

// Each case sets up its state at the pump before `pump`, presses Escape at `pump`, and expects the
// run to end there with the end call last.
TEST(KeyPress, EscapeEndsTheRunInEveryState)
{
    const struct {
        const char* name;
        int pump;
        const char* keys_before;
    } cases[] = {{"start-up", 4, ""}, {"running", startup_pumps + 2, ""}, {"stopped", startup_pumps + 3, "*"},
                 {"backward", startup_pumps + 3, "-"}, {"scrub mode", startup_pumps + 3, ""}};
    for (const auto& c : cases) {
        Rig rig;
        const bool ended = rig.run(startup_pumps + 10, [&](int pump) {
            // Setting the state one pump early lets a pass run in that state before Escape
            // arrives.
            if (pump == c.pump - 1) {
                for (const char* key = c.keys_before; *key; ++key)
                    press(rig.form, *key);
                if (std::string(c.name) == "scrub mode")
                    rig.form.Picture1_Click();
            }
            if (pump == c.pump)
                press(rig.form, 27);
        });
        EXPECT_TRUE(ended) << c.name;
        // clear_and_end throws Ended inside the pump's script, so the pump count stops at the
        // Escape pump.
        EXPECT_EQ(rig.window.pumps, c.pump) << c.name << ": nothing runs after the end";
        EXPECT_EQ(rig.window.calls.back(), Call{Call::end}) << c.name;
    }
}

// A '-' pressed during start-up is lost when start-up resets n, so playback runs forward with 2
// and 3. With a click saving n = -1 and a second click at the first loop pump restoring it,
// playback runs back with 23 and 22.
TEST(KeyPress, DuringStartUpIsOverwrittenUnlessAClickSavedIt)
{
    for (const bool clicked : {false, true}) {
        Rig rig;
        rig.run(startup_pumps + 3, [&](int pump) {
            if (pump == 5)
                press(rig.form, '-');
            if (pump == 6 && clicked)
                rig.form.Picture1_Click(); // scrub mode on: saves n = -1
            if (pump == startup_pumps + 1 && clicked)
                rig.form.Picture1_Click(); // scrub mode off: n = -1 is back
        });
        const std::vector<int> expected = clicked ? std::vector<int>{0, 1, 23, 22} : std::vector<int>{0, 1, 2, 3};
        EXPECT_EQ(rig.shown, expected) << (clicked ? "with" : "without") << " the click";
    }
}

// The first click turns on nm and copies n, m and mm into n1, m1 and mm1.
TEST(Click, SavesOnTheWayInRestoresOnTheWayOutAndSavesAgain)
{
    Rig rig;
    Kavrel& f = rig.form;
    f.n = 1, f.m = 0, f.mm = 1;
    f.Picture1_Click();
    EXPECT_EQ(f.nm, 1);
    EXPECT_EQ(f.n1, 1);
    EXPECT_EQ(f.mm1, 1);
    EXPECT_EQ(f.m1, 0);

    // Leaving scrub mode turns off nm and restores n, m and mm from the saved copies, overwriting
    // these zeros.
    f.n = 0, f.m = 0, f.mm = 0; // what a scrub move and a pass leave behind
    f.Picture1_Click();
    EXPECT_EQ(f.nm, 0);
    EXPECT_EQ(f.n, 1);
    EXPECT_EQ(f.mm, 1);
    EXPECT_EQ(f.m, 0);

    // A second entry saves the current values anew rather than keeping those from the first entry.
    f.n = -1, f.m = 1, f.mm = 0;
    f.Picture1_Click();
    EXPECT_EQ(f.nm, 1);
    EXPECT_EQ(f.n1, -1);
    EXPECT_EQ(f.m1, 1);
    EXPECT_EQ(f.mm1, 0);
}

// Expected frames: '+' gives 3, and the click keeps the forward run going to 4. The move at y 50
// holds 4, and the move up to y 40 steps back to 3. The second click then resumes forward with 4
// and 5.
TEST(Click, LeavingScrubModeResumesTheSavedRunFromTheFrameLastShown)
{
    Rig rig;
    const int on = startup_pumps + 1;
    rig.run(on + 6, [&](int pump) {
        Kavrel& f = rig.form;
        if (pump == on)
            press(f, '+');
        if (pump == on + 1)
            f.Picture1_Click(); // saves the forward run, which goes on
        if (pump == on + 2)
            f.Picture1_MouseMove(0, 0, 10, 50); // stops it on its frame
        if (pump == on + 3)
            f.Picture1_MouseMove(0, 0, 10, 40); // pointer up: one frame back
        if (pump == on + 4)
            f.Picture1_Click();
    });
    EXPECT_EQ(rig.shown, (std::vector<int>{0, 1, 3, 4, 4, 3, 4, 5}));
}

// A double click in the same pump as a click ends the run at that pump.
TEST(DblClick, EndsTheRun)
{
    Rig rig;
    EXPECT_TRUE(rig.run(startup_pumps + 5, [&](int pump) {
        if (pump == startup_pumps + 2) {
            rig.form.Picture1_Click();
            rig.form.Picture1_DblClick();
        }
    }));
    EXPECT_EQ(rig.window.pumps, startup_pumps + 2);
}

// k is x × 30 × y, worked in double and rounded to float. For example, 100 × 30 × 100 = 300000,
// and -20 × 30 × 100 = -60000 is kept negative. n stays 0 in every case.
TEST(MouseMove, OutsideScrubModeSetsThePaceFromThePosition)
{
    const struct {
        float x, y;
        double k;
    } cases[] = {
        {0, 100, 0},
        {300, 0, 0},
        {510.992126f, 191.497375f, static_cast<float>(510.992126f * 30.0 * 191.497375f)},
        {100, 100, 300000},
        {0.1f, 0.1f, static_cast<float>(double{0.1f} * 30.0 * double{0.1f})}, // rounded once, to float
        {-20, 100, -60000}, // captured drag outside the surface
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.form.Picture1_MouseMove(1, 1, c.x, c.y);
        EXPECT_EQ(rig.form.k, c.k) << "x " << c.x << " y " << c.y;
        EXPECT_EQ(rig.form.n, 0) << "outside scrub mode a move gives no command";
    }
}

// With a negative pace the loop pump interval is pass_time alone, and the frame still steps on by
// one to 2.
TEST(MouseMove, NegativePaceCountsNothing)
{
    Rig rig;
    rig.run(startup_pumps + 2, [&](int pump) {
        if (pump == startup_pumps + 1)
            rig.form.Picture1_MouseMove(0, 0, -5, 10);
    });
    EXPECT_EQ(rig.pump_intervals().back(), pass_time); // the pass's own time alone
    EXPECT_EQ(rig.shown.back(), 2);
}

// FLT_MAX × 30 × 2 exceeds float range and inf × 0 gives no number, so both throw and k keeps 123.
// 1e18 × 30 × 1e18 = 3e37 lies below FLT_MAX and is stored.
TEST(MouseMove, ProductBeyondFloatRangeRaisesAndLeavesKAlone)
{
    Rig rig;
    rig.form.k = 123;
    EXPECT_THROW(rig.form.Picture1_MouseMove(0, 0, FLT_MAX, 2), std::runtime_error);
    EXPECT_THROW(rig.form.Picture1_MouseMove(0, 0, INFINITY, 0), std::runtime_error); // inf x 0
    EXPECT_EQ(rig.form.k, 123);
    rig.form.Picture1_MouseMove(0, 0, 1e18f, 1e18f); // 3e37 still fits a float
    EXPECT_EQ(rig.form.k, static_cast<float>(1e18f * 30.0 * double{1e18f}));
}

// With nm set, a smaller y than yyy gives n = -2 and any other y gives n = 2. k is set to 10000
// whatever it was, and yyy takes the new y.
TEST(MouseMove, InScrubModeStepsByVerticalDirection)
{
    const struct {
        float previous_y; // yyy before the move
        float y;
        double n;
    } cases[] = {{0, 0, 2}, {0, 50, 2}, {50, 50, 2}, {50, 49.5f, -2}, {50, 120, 2}, {10, -3, -2}};
    for (const auto& c : cases) {
        Rig rig;
        rig.form.nm = 1;
        rig.form.yyy = c.previous_y;
        rig.form.k = 5;
        rig.form.Picture1_MouseMove(0, 0, 300, c.y);
        EXPECT_EQ(rig.form.n, c.n) << c.previous_y << " -> " << c.y;
        EXPECT_EQ(rig.form.k, 10000) << c.previous_y << " -> " << c.y;
        EXPECT_EQ(rig.form.yyy, c.y) << c.previous_y << " -> " << c.y;
    }
}

// After the click, about 140 downward moves between two passes step just one frame on, to 2. The
// upward moves step one frame back, to 1, and the next pass holds 1.
TEST(MouseMove, ManyScrubMovesBetweenTwoPassesMoveAtMostOneFrame)
{
    Rig rig;
    rig.run(startup_pumps + 4, [&](int pump) {
        Kavrel& f = rig.form;
        if (pump == startup_pumps + 1) {
            f.Picture1_Click();
            for (int y = 10; y < 150; ++y)
                f.Picture1_MouseMove(0, 0, 10, static_cast<float>(y)); // a stopped start: one on
        }
        if (pump == startup_pumps + 2)
            for (int y = 150; y > 20; --y)
                f.Picture1_MouseMove(0, 0, 10, static_cast<float>(y));
    });
    // The start state is no run: the first scrub move steps one frame as well.
    EXPECT_EQ(rig.shown, (std::vector<int>{0, 1, 2, 1, 1}));
    // yyy keeps the y of the last move, 21.
    EXPECT_EQ(rig.form.yyy, 21);
}

} // namespace
} // namespace kavrel::testing
