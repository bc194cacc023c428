// The main window's player: its variables, the frame table, start-up, the playback
// loop with its clock, and the key and mouse handlers. It reaches the platform only
// through Window.
#pragma once

#include "pace.h"
#include "window.h"

#include <array>
#include <cstdint>

namespace kavrel {

inline constexpr int frame_count = 24;

class Kavrel {
public:
    explicit Kavrel(Window& window) : window_(window) {}

    // The window's first activation. Fills the frame table, then plays until the
    // program ends; it never returns. A later activation does nothing.
    void Form_Activate();

    void Picture1_Click();
    void Picture1_DblClick();
    void Picture1_KeyPress(std::int16_t& KeyAscii);
    void Picture1_MouseMove(int Button, int Shift, float X, float Y);

    // The player variables, in their declared order. Every value they take is exact in
    // a double, and 0 stands for "not stored yet", which reads as 0 everywhere.
    double k = 0;    // delay count of FrameDelay
    double l = 0;    // frame number, 0 to 23
    double m = 0;    // 1 while running backward
    double mm = 0;   // 1 while running forward after a forward-run command
    double n = 0;    // 1 running, 0 stopped, or a pending command -1, 3, -2, 2
    double nn = 0;   // unused
    double m1 = 0;   // m saved in scrub mode
    double mm1 = 0;  // mm saved in scrub mode
    double n1 = 0;   // n saved in scrub mode
    double st = 0;   // unused
    double ke = 0;   // unused
    double ke1 = 0;  // unused
    double nm = 0;   // scrub mode: 1 on, 0 off
    double nmm = 0;  // unused
    double yyy = 0;  // last pointer y seen in scrub mode
    double hl = 0;   // frame bank: the index into frames is l + 24 * hl
    double updo = 0; // stored at start, read nowhere

    std::array<PictureHandle, frame_count> frames;

private:
    void load_frames();
    void play_pass();
    void FrameDelay();

    // Slot l of the frame bank hl: the frame of the pass now running.
    std::size_t current_slot() const { return static_cast<std::size_t>(l + frame_count * hl); }
    const PictureHandle& current_picture() const { return frames[current_slot()]; }

    // The loop's clock (pace.cpp).
    void show(std::size_t slot, Time at);
    Time next_picture_time();
    int run_step() const;
    void skip_passes(Time::rep passes, Time length);
    void wait_exactly(Time until);
    void slip_behind(Time target);

    Window& window_;
    bool activated_ = false;

    Time due_{};                     // the model time the running count ends, and its pump runs
    Time shown_at_ = Time::min();    // the model time the picture on screen was set
    const Picture* on_screen_ = nullptr; // that picture, only to compare: the surface holds it
    Time refresh_ = usual_refresh;   // the display's, as the window said last
};

} // namespace kavrel
