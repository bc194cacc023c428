// The fixture of every end-to-end test: its own Xvfb, the real kavrel on it, and the
// player's window found by its caption. The helpers watch the window's pixels and
// wait with generous deadlines, so a loaded machine slows the tests but never fails them.
#pragma once

#include "frame_set.h"
#include "player.h"
#include "x_session.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kavrel::e2e {

inline constexpr auto patience = std::chrono::seconds(15);

// "3 4 5 7" for messages.
std::string frame_list(const std::vector<int>& frames);

class PlayerWindow : public testing::Test {
protected:
    // `screen` is Xvfb's WIDTHxHEIGHTxDEPTH, larger for a window on a scaled desktop.
    explicit PlayerWindow(const std::string& screen = "1280x1024x24") : xvfb_(screen) {}
    void SetUp() override; // parks the pointer, starts kavrel, waits for its window

    // The frame on screen now, or -1 when the window shows none. A picture that
    // is no frame after playback has begun is a failure of its own.
    int shown();

    int wait_for_playback();                // the first frame seen, once the loop runs
    std::vector<int> watch(int changes);    // the frame now and the next `changes` ones
    int wait_until_still();                 // the frame once it stays put
    int wait_until_moved_and_still(int from); // the same, once `from` has gone
    void wait_for_focus();
    double changes_per_second(std::chrono::milliseconds span);
    void expect_running(int direction);     // +1 forward, -1 backward, after any transition

    void press(KeySym key) { x_.type(key); }
    void move_to(int x, int y) { x_.move_pointer(window_, x, y); }
    std::string end_status() { return player_->wait_for_end(patience); }

    Xvfb xvfb_;
    XSession x_{xvfb_.display()};
    std::optional<Player> player_;
    WindowId window_ = 0;
    // Set by a fixture before SetUp: the desktop's X resources when the player starts,
    // and the scale the window should then take, device pixels to a frame pixel.
    std::string resources_;
    int scale_ = 1;

private:
    bool playing_ = false;
    bool looping_ = false; // a frame after start-up's frame 0 has shown
    bool reported_stray_picture_ = false;
};

} // namespace kavrel::e2e
