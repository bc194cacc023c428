// The fixture of the Wayland tests: a private headless sway, a virtual keyboard and
// pointer on its seat (virtual_input, driven through a named pipe), and the real
// kavrel on it as a native Wayland client, found in the compositor's tree. Frames
// are judged on screenshots, which take tens of milliseconds each, so the helpers
// accept the few frames a faster pace moves on between two of them.
#pragma once

#include "child_process.h"
#include "frame_set.h"
#include "sway.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kavrel::e2e {

inline constexpr auto wayland_patience = std::chrono::seconds(20);

// The virtual keyboard and pointer: one command a line, each answered once it is in.
class VirtualInput {
public:
    explicit VirtualInput(Sway& sway);
    ~VirtualInput();
    void send(const std::string& command); // "type -", "key 1", "move 10 20 640 400", "click"

private:
    std::string log_;
    std::optional<ChildProcess> helper_;
    int pipe_ = -1;
    int answers_ = 0;
};

class WaylandWindow : public testing::Test {
protected:
    // Starts sway at `scale_` with the input devices, then kavrel with `environment_`
    // on top of the compositor's, and waits for its window.
    void SetUp() override;

    int shown();                       // the frame on screen, or -1
    std::vector<int> watch(int changes);
    int wait_until_still();
    int wait_until_moved_and_still(int from);
    double frames_per_second(std::chrono::milliseconds span); // frames moved on, in either direction
    void expect_running(int direction);

    // The player's drawing area on screen, in device pixels, one frame pixel a block.
    std::optional<Image> drawing_area();
    void type(const std::string& text) { input_->send("type " + text); }
    void key(int evdev_code) { input_->send("key " + std::to_string(evdev_code)); }
    void move_to(int x, int y);       // in the window's logical pixels
    void click() { input_->send("click"); }
    std::string end_status() { return player_->wait_for_end(std::chrono::duration_cast<std::chrono::milliseconds>(wayland_patience)); }

    int scale_ = 1;
    double fractional_scale_ = 0; // the output's scale where it is not a whole number
    std::string display_;      // DISPLAY for the player, empty for none
    Environment environment_;  // for the player, on top of the compositor's
    std::optional<Sway> sway_;
    std::optional<VirtualInput> input_;
    std::optional<ChildProcess> player_;
    LayoutRect window_;
};

} // namespace kavrel::e2e
