// Xlib helpers of the reliability tests. Xlib's header stays in the .cpp: its macros
// (None, Bool, Status) break GoogleTest's.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>

namespace kavrel::reliability {

// Screen rectangle in pixels.
struct Area {
    int x = 0, y = 0, width = 0, height = 0;
};

// A second process, in a process group of its own, that moves the pointer to random points of `area`, `per_second`
// times a second, for `span`, from its own connection to the X server.
class PointerFlood {
public:
    PointerFlood(const std::string& display, Area area, int per_second, std::chrono::milliseconds span);
    ~PointerFlood(); // stops it if it still runs

    PointerFlood(const PointerFlood&) = delete;
    PointerFlood& operator=(const PointerFlood&) = delete;

    long wait(); // waits for the end; the number of moves sent, or -1 on failure

private:
    pid_t pid_ = -1;
    int count_fd_ = -1;
};

// The screen position of the top-left corner of the window's client area.
Area window_area(const std::string& display, unsigned long window);

} // namespace kavrel::reliability
