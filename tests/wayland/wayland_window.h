// The fixture of the Wayland tests: a private headless sway, a virtual keyboard and
// pointer on its seat (virtual_input, driven through a named pipe), and the real
// kavrel on it as a native Wayland client, found in the compositor's tree, writing its
// record of pictures to the scratch folder. Order, steps and pace are judged from the
// record (record_checks.h); every screenshot must show a frame the record had on
// screen while grim took it, so a window that records pictures but never shows them
// fails.
#pragma once

#include "child_process.h"
#include "frame_set.h"
#include "picture_record.h"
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
    // A keyboard of `layout` ("us", "de").
    explicit VirtualInput(Sway& sway, const std::string& layout = "us");
    ~VirtualInput();
    void send(const std::string& command); // "type -", "key 1", "move 10 20 640 400", "click"

private:
    std::string log_;
    std::optional<ChildProcess> helper_;
    int pipe_ = -1;
    int answers_ = 0;
};

// `width` x `height` pixels of `image` from (left, top).
Image crop(const Image& image, int left, int top, int width, int height);

class WaylandWindow : public testing::Test {
protected:
    // Starts sway at `scale_` (with `outputs_beside_`, each of `output_size_`) and the
    // input devices, then kavrel with `environment_` on top of the compositor's and a
    // record of pictures, and waits for its window and its first picture.
    void SetUp() override;
    ~WaylandWindow() override;

    // A screenshot of `area` and the record's clock around it: `from` before grim asks
    // the compositor (which copies the output after the request), `to` once grim ended.
    struct Look {
        std::optional<Image> image;
        RecordTime from, to;
    };
    Look look(const LayoutRect& area);
    // Throws unless `frame` is one the record had on screen during `look`.
    void expect_recorded(int frame, const Look& look) const;
    // The same for the frame in a look at the whole window, which must show one.
    void expect_recorded_in_window(const Look& window) const;

    // The frame in a screenshot of the drawing area at scale_ (one pixel of each
    // block), or -1.
    int frame_in(const Image& area) const;
    // The frame on screen, or -1; a frame is checked against the record.
    int shown();
    // Waits until the screen shows a frame (checked against the record) and returns it.
    int frame_on_screen();
    // Once the player has set two pictures, a look at the screen showing one.
    void playing();
    // How many pictures the player has set so far.
    std::size_t pictures() const { return record_->read().size(); }

    // The player's drawing area on screen, in device pixels, one frame pixel a block.
    LayoutRect drawing_rect() const { return {window_.x + shown_left, window_.y + shown_top, shown_width, shown_height}; }
    void type(const std::string& text) { input_->send("type " + text); }
    void key(int evdev_code) { input_->send("key " + std::to_string(evdev_code)); }
    // Moves the pointer to (x, y) of the window, in its logical pixels, and returns
    // once the player has taken the move (its log shows it): the pass after that is
    // at the pace of the new place. The pointer must not be there already.
    void move_to(int x, int y);
    void click() { input_->send("click"); }
    std::string end_status() { return player_->wait_for_end(std::chrono::duration_cast<std::chrono::milliseconds>(wayland_patience)); }

    // Writes `line` to the program's stdin (with program_input_ set).
    void tell(const std::string& line);

    std::string program_ = KAVREL_EXECUTABLE; // the player, or a probe of its window
    bool program_input_ = false; // the program reads a named pipe that tell() writes
    int scale_ = 1;
    double fractional_scale_ = 0; // the output's scale where it is not a whole number
    std::vector<double> outputs_beside_; // the scales of further outputs right of the first
    OutputSize output_size_;             // every output's, in device pixels
    std::string display_;      // DISPLAY for the player, empty for none
    std::string layout_ = "us"; // the virtual keyboard's
    Environment environment_;  // for the player, on top of the compositor's
    std::optional<Sway> sway_;
    std::optional<VirtualInput> input_;
    std::optional<PictureRecord> record_;
    std::optional<ChildProcess> player_;
    LayoutRect window_;
    int program_pipe_ = -1;
};

} // namespace kavrel::e2e
