// A desktop scale for the rows of a benchmark: the display's Xft.dpi set to 96 times
// the scale, as a scaled X11 desktop publishes it, for as long as the object lives, and
// the display's resources put back as they were afterwards. The player reads it at start.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>

namespace bench {

class ScaledDesktop {
public:
    // Throws when the display cannot hold the window at `scale` on its screen.
    explicit ScaledDesktop(int scale);
    ~ScaledDesktop();
    ScaledDesktop(const ScaledDesktop&) = delete;
    ScaledDesktop& operator=(const ScaledDesktop&) = delete;

private:
    void set_resources(const std::optional<std::string>& resources);

    ::Display* display_;
    std::optional<std::string> before_; // the resources found, or none
};

} // namespace bench
