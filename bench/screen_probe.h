// The player's window as the X server shows it: which frame is on screen, judged on
// its pixels, and input sent through XTest as a user's would arrive.
#pragma once

#include <X11/Xlib.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <sys/types.h>
#include <vector>

namespace bench {

// A frame as the program shows it: 512 x 384 words 0x00RRGGBB.
using Pixels = std::vector<std::uint32_t>;

class ScreenProbe {
public:
    ScreenProbe(); // opens $DISPLAY; throws when there is none
    ~ScreenProbe();
    ScreenProbe(const ScreenProbe&) = delete;
    ScreenProbe& operator=(const ScreenProbe&) = delete;

    // The top-level window of process `pid`, or 0 while it has none.
    ::Window find_window(pid_t pid);

    // The top-level window of process `pid` once it shows a frame; throws when it shows
    // none within 5 s.
    ::Window wait_for_frame(pid_t pid);

    // The frame that the drawing area shows, judged on a strip of rows that tells all
    // 24 frames apart; -1 for anything else (background, no window yet). On a scaled
    // desktop each frame pixel must be a uniform block of the window's scale.
    int shown_frame(::Window window);

    // Whether all 508 x 382 visible frame pixels of the drawing area show `frame`.
    bool shows_whole(::Window window, int frame);

    // Input, each flushed through to the server before returning.
    void key(unsigned long keysym); // press and release
    void move_pointer(::Window window, int x, int y); // frame pixels from the drawing area's corner
    void move_pointer_off(); // to the screen's far corner, away from any window
    void click();

    // The pictures the X server drew in the window over `span`: each drawing request
    // that covered most of a frame (the DAMAGE extension reports every one).
    int count_pictures(::Window window, std::chrono::milliseconds span);

private:
    bool strip_matches(const ::XImage& image, int scale, int row, int frame) const;

    ::Display* display_;
    std::array<Pixels, 24> frames_;
    int strip_row_ = 0; // first row of the identifying strip, in drawing-area pixels
};

} // namespace bench
