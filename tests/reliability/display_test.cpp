// The display: a start without one, and one that goes away while the player runs.
#include "launch.h"
#include "x_session.h"
#include "xvfb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <thread>

namespace kavrel::reliability {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using Clock = std::chrono::steady_clock;

constexpr auto patience = 15s;

// Without a display SDL would fall back to drawing into memory, where a player that
// nobody sees would spin for ever.
TEST(NoDisplay, EndsWithANoteAndStatus1)
{
    struct Case {
        const char* name;
        std::optional<std::string> display;
    };
    const Case cases[] = {
        {"DISPLAY unset", std::nullopt},
        {"DISPLAY naming no server", ":987"},
    };
    for (const Case& c : cases) {
        Launch player(KAVREL_EXECUTABLE, c.display);
        EXPECT_EQ(player.wait_for_end(patience), "exit status 1") << c.name;
        EXPECT_THAT(player.errors(), HasSubstr("kavrel: cannot open the display: ")) << c.name;
    }
}

// The display may go while the player runs, or while it stands stopped and its pump
// sleeps until the next event: either way the run ends with a note.
TEST(LostDisplay, EndsTheRunWithANoteAndStatus1)
{
    struct Case {
        const char* name;
        bool stopped; // with the pointer near the corner, where the count is tiny
    };
    const Case cases[] = {
        {"running", false},
        {"stopped with the pointer at (3, 3)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<e2e::Xvfb> xvfb(std::in_place);
        const std::string display = xvfb->display();
        Launch player(KAVREL_EXECUTABLE, display);
        {
            // Closed before the server goes: a connection that breaks would end the test.
            e2e::WindowWatch watch(display);
            const auto deadline = Clock::now() + patience;
            while (!watch.saw_window_mapped()) {
                ASSERT_EQ(player.wait_for_end(0ms), "still running") << player.errors();
                ASSERT_LT(Clock::now(), deadline) << "the window did not show";
                std::this_thread::sleep_for(5ms);
            }
        }
        std::this_thread::sleep_for(500ms); // well into the playback loop
        if (c.stopped) {
            e2e::XSession x(display);
            const e2e::WindowId window = x.find_window("Dravelin");
            ASSERT_NE(window, 0u);
            x.move_pointer(window, 3 + 2, 3 + 2); // past the 2-pixel edge
            x.type(XK_slash);
            // Still: the same pixels twice, a frame's time apart and more.
            std::optional<e2e::Image> before, after;
            const auto deadline = Clock::now() + patience;
            do {
                ASSERT_LT(Clock::now(), deadline) << "the player did not stop";
                before = x.grab(window, 2, 2, 508, 382);
                std::this_thread::sleep_for(200ms);
                after = x.grab(window, 2, 2, 508, 382);
            } while (!before || !after || before->pixels != after->pixels);
        }
        ASSERT_EQ(player.wait_for_end(0ms), "still running") << player.errors();

        const auto lost = Clock::now();
        xvfb.reset();
        const std::string end = player.wait_for_end(patience);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lost);

        EXPECT_EQ(end, "exit status 1") << player.errors();
        EXPECT_THAT(player.errors(), HasSubstr("kavrel: lost the display " + display));
        std::cout << c.name << ": ended " << took.count() << " ms after the X server was told to stop\n";
    }
}

// The player's X error handler: the error of a request that a window manager can make
// fail passes with a note; any other error ends the run with a note and status 1.
TEST(DisplayError, PassesOnlyTheRequestsThatRaceAWindowManager)
{
    struct Case {
        const char* request;
        const char* end;
        const char* note;
        bool goes_on;
    };
    const Case cases[] = {
        {"racy", "exit status 0", "kavrel: the display refused a request (BadMatch (invalid parameter attributes), "
                                  "X_SetInputFocus); going on\n", true},
        {"other", "exit status 1", "kavrel: the display refused a request (BadValue (integer parameter out of "
                                   "range for operation), X_CreatePixmap)\n", false},
    };
    e2e::Xvfb xvfb;
    for (const Case& c : cases) {
        Launch probe(KAVREL_X_ERROR_PROBE, xvfb.display(), {c.request});
        EXPECT_EQ(probe.wait_for_end(patience), c.end) << c.request << ": " << probe.errors();
        EXPECT_THAT(probe.errors(), HasSubstr(c.note)) << c.request;
        EXPECT_EQ(probe.errors().find("went on") != std::string::npos, c.goes_on) << c.request << ": " << probe.errors();
    }
}

} // namespace
} // namespace kavrel::reliability
