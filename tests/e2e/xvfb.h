// A private X server for one test: Xvfb with no window manager, on a display number
// that the server picks itself, so tests never collide with each other or a desktop.
#pragma once

#include <string>
#include <sys/types.h>

namespace kavrel::e2e {

class Xvfb {
public:
    // Returns once the server accepts connections; throws if it cannot start. `screen`
    // is Xvfb's WIDTHxHEIGHTxDEPTH.
    explicit Xvfb(const std::string& screen = "1280x1024x24");
    ~Xvfb(); // stops the server and waits for it

    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& display() const { return display_; } // ":N"

private:
    pid_t pid_ = -1;
    std::string display_;
};

} // namespace kavrel::e2e
