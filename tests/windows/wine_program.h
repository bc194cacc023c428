// The Windows program run under Wine as a child process on a given display, in the
// test run's own Wine prefix.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>

namespace kavrel::windows {

class WineProgram {
public:
    // Starts WINDOWS_EXECUTABLE with wine64; Wine's own output goes to `log`.
    WineProgram(const std::string& display, const std::string& log);
    ~WineProgram(); // kills the program if it still runs, then the prefix's wineserver

    WineProgram(const WineProgram&) = delete;
    WineProgram& operator=(const WineProgram&) = delete;

    // How the run ended, waiting up to `timeout` for it: "exit status N",
    // "killed by signal N", or "still running".
    std::string wait_for_end(std::chrono::milliseconds timeout);

    bool running();

private:
    pid_t pid_ = -1;
    std::optional<int> status_; // the wait status, once reaped
};

// Gives `window` the X input focus, as a window manager does for a window it maps:
// Wine leaves that to the window manager, and the test's X server runs none.
void give_focus(const std::string& display, unsigned long window);

} // namespace kavrel::windows
