// The fixture of every end-to-end test: its own Xvfb, the real kavrel on it writing its
// record of pictures into the test's scratch folder, and the player's window found by
// its caption. Order, steps and pace are judged from the record; every look at the
// window must show a frame the record had on screen then. The waits are generous, so a
// loaded machine slows the tests but never fails them.
#pragma once

#include "frame_set.h"
#include "picture_record.h"
#include "playback.h"
#include "player.h"
#include "scratch_folder.h"
#include "x_session.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace kavrel::e2e {

inline constexpr auto patience = std::chrono::seconds(15);

// How a run comes after the last input.
enum class Turn {
    any,     // any way: the player may pass through other paces before the run settles
    run_key, // as a run key starts it: steps of the run before, then one of two frames
    none,    // the run before goes on: every step is one frame in its direction
};

class PlayerWindow : public testing::Test {
protected:
    // `screen` is Xvfb's WIDTHxHEIGHTxDEPTH, larger for a window on a scaled desktop.
    explicit PlayerWindow(const std::string& screen = "1280x1024x24") : xvfb_(screen) {}
    void SetUp() override; // parks the pointer, starts kavrel, waits for its window

    // A look at the window: the frame it shows, or -1 while it shows none. A frame the
    // record did not have on screen then fails the test, and so does a picture that is
    // no frame once one has shown.
    int shown() { return playback_->look(); }

    int wait_for_playback(); // once the loop runs: the frame a look shows
    // The first `pictures` pictures after the last input (after the start before any).
    std::vector<Shown> watch(int pictures) { return playback_->watch(static_cast<std::size_t>(pictures)); }
    std::vector<Shown> since_input() const { return playback_->since_mark(); }
    int wait_until_still() { return playback_->wait_until_still(); } // the frame it stands on
    int wait_until_moved_and_still();                                // the same, once a picture follows the input
    void wait_for_focus();
    void expect_running(int direction, Turn turn = Turn::any); // +1 forward, -1 backward

    // Inputs, each marked as the point the record is judged from.
    void press(KeySym key) { playback_->mark(), x_.type(key); }
    void type_together(std::initializer_list<KeySym> keys) { playback_->mark(), x_.type_together(keys); }
    void move_to(int x, int y) { playback_->mark(), x_.move_pointer(window_, x, y); }
    void click() { playback_->mark(), x_.click(); }
    void double_click() { playback_->mark(), x_.double_click(); }
    std::string end_status() { return player_->wait_for_end(patience); }

    ScratchFolder scratch_{"e2e"};
    PictureRecord record_{scratch_.file("record")};
    Xvfb xvfb_;
    XSession x_{xvfb_.display()};
    std::optional<Player> player_;
    std::optional<Playback> playback_;
    WindowId window_ = 0;
    // Set by a fixture before SetUp: the desktop's X resources when the player starts,
    // and the scale the window should then take, device pixels to a frame pixel.
    std::string resources_;
    int scale_ = 1;

private:
    int identify(); // the frame the window shows, or -1
    bool playing_ = false;
    bool reported_stray_picture_ = false;
};

} // namespace kavrel::e2e
