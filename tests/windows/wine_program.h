// The Windows program run under Wine as a child process on a given display, in the
// test run's own Wine prefix.
#pragma once

#include "child_process.h"

#include <string>

namespace kavrel::windows {

class WineProgram : public e2e::ChildProcess {
public:
    // Starts WINDOWS_EXECUTABLE with wine64; Wine's own output goes to `log`.
    WineProgram(const std::string& display, const std::string& log);
    ~WineProgram(); // kills the program if it still runs, then the prefix's wineserver
};

// Gives `window` the X input focus, as a window manager does for a window it maps:
// Wine leaves that to the window manager, and the test's X server runs none.
void give_focus(const std::string& display, unsigned long window);

} // namespace kavrel::windows
