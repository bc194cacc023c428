// A restless viewer: random keys (tapped and held), pointer moves in and out of the
// player's window with and without a held button, single clicks, and the keyboard
// focus going to another window and back, all through XTEST from its own connection.
// It never presses Escape and never clicks twice within the double-click time: both
// would end the run.
#pragma once

#include <chrono>
#include <random>
#include <string>

struct _XDisplay; // Xlib's Display

namespace kavrel::flood {

using Clock = std::chrono::steady_clock;

struct Counts {
    long moves = 0, taps = 0, holds = 0, clicks = 0, drags = 0, focus_changes = 0;
};

class Viewer {
public:
    Viewer(const std::string& display, unsigned long player_window);
    ~Viewer();

    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    void act();    // one random action, or the end of a held key, button or absence
    void settle(); // lets go of everything, gives the focus back, waits out a click
    void move_to(int x, int y); // in the player window's client area
    void type(unsigned long keysym);
    const Counts& counts() const { return counts_; }

private:
    void move_somewhere();
    void tap_key();
    void hold_key();
    void press_button();
    void take_focus_away();
    void release_due(Clock::time_point now);
    void key(unsigned long keysym, bool down);
    void flush();

    ::_XDisplay* display_ = nullptr;
    unsigned long player_;
    unsigned long other_ = 0; // a plain window that takes the focus now and then
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0; // the player window on screen
    int screen_width_ = 0, screen_height_ = 0;
    std::mt19937 random_{20240611};

    unsigned long held_key_ = 0;
    unsigned held_button_ = 0;
    bool focus_away_ = false;
    Clock::time_point key_until_{}, button_until_{}, focus_until_{};
    Clock::time_point last_press_{};
    Counts counts_;
};

} // namespace kavrel::flood
