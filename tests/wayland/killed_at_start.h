// The compositor killed while the player starts, at a table of moments from its start:
// before it connected, while it looked at the globals, decoded the frames, waited for
// its first configure, or once it played. The player never hangs or spins on the dead
// connection: before its window showed it runs on X11 where there is one, and
// otherwise ends with status 1 and a note naming the compositor; once it showed, it
// ends with status 1 and "lost the display", as on X11. Shared by the rows under sway
// and mutter: anything with client_environment(), scratch() and end() will do.
#pragma once

#include "child_process.h"
#include "compositor_files.h"
#include "picture_record.h"
#include "wait.h"
#include "x_session.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace kavrel::e2e {

struct KillCase {
    const char* name;
    std::chrono::milliseconds after; // from the player's start
    bool x11;                        // an X server to fall back on
};

inline std::ostream& operator<<(std::ostream& out, const KillCase& row) { return out << row.name; }

using namespace std::chrono_literals;

inline constexpr KillCase kill_cases[] = {
    {"at_0_05_s_with_x11", 50ms, true},     {"at_0_05_s_without_x11", 50ms, false},
    {"at_0_1_s_with_x11", 100ms, true},     {"at_0_1_s_without_x11", 100ms, false},
    {"at_0_2_s_with_x11", 200ms, true},     {"at_0_2_s_without_x11", 200ms, false},
    {"at_0_3_s_with_x11", 300ms, true},     {"at_0_3_s_without_x11", 300ms, false},
    {"at_0_5_s_with_x11", 500ms, true},     {"at_0_5_s_without_x11", 500ms, false},
    {"at_1_s_with_x11", 1000ms, true},      {"at_1_s_without_x11", 1000ms, false},
};

// Well inside the player's patience with a silent compositor (10 s): a dead
// connection is seen at once, not waited out.
inline constexpr auto seen_lost_within = 8s;

template <typename Compositor> void expect_no_hang_when_killed(Compositor& compositor, const KillCase& row)
{
    std::optional<Xvfb> xvfb;
    if (row.x11)
        xvfb.emplace();
    PictureRecord record(compositor.scratch() + "/record");
    Environment environment = compositor.client_environment();
    std::string socket;
    for (const auto& [name, value] : environment)
        if (name == "WAYLAND_DISPLAY")
            socket = value;
    environment.emplace_back("KAVREL_RECORD", record.path());
    const std::string log = compositor.scratch() + "/kavrel.log";
    ChildProcess player(KAVREL_EXECUTABLE, {"kavrel"}, xvfb ? xvfb->display() : "", environment, log);
    std::this_thread::sleep_for(row.after);
    compositor.end();

    std::optional<XSession> x;
    if (xvfb)
        x.emplace(xvfb->display());
    bool on_x11 = false;
    ASSERT_TRUE(wait_until(seen_lost_within, [&] {
        on_x11 = x && x->find_window("Dravelin") != 0;
        return on_x11 || !player.running();
    })) << "neither ended nor ran on X11 within " << seen_lost_within.count() << " s of the kill: " << read_file(log);
    if (on_x11) {
        // Passed over before its window showed on Wayland: now it plays on X11.
        EXPECT_TRUE(player.running()) << player.wait_for_end(0ms) << ": " << read_file(log);
        EXPECT_GT(record.wait_for(2, std::chrono::duration_cast<std::chrono::milliseconds>(seen_lost_within)).size(), 1u)
            << "no pictures on X11";
        return;
    }
    EXPECT_EQ(player.wait_for_end(0ms), "exit status 1") << read_file(log);
    const std::string note = read_file(log);
    EXPECT_NE(note.find("kavrel: "), std::string::npos) << note;
    EXPECT_NE(note.find(socket), std::string::npos) << "the note does not name " << socket << ": " << note;
    // Once the window showed (the player set its first picture), X11 is no way out
    // any more: the run ends as it would on X11. Before, it would have been.
    const bool shown = !record.read().empty();
    if (row.x11) {
        EXPECT_TRUE(shown) << "ended before its window showed, with X11 there: " << note;
    }
    if (shown) {
        EXPECT_NE(note.find("kavrel: lost the display " + socket), std::string::npos) << note;
    }
}

} // namespace kavrel::e2e
