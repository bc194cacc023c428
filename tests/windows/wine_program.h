// The Windows program run under Wine as a child process on a given display, in the
// test run's own Wine prefix. Two builds: the x86-64 one under wine64, and the i686
// one, the program we ship, under i386 Wine through qemu-i386 (scripts/setup-i386.sh).
#pragma once

#include "child_process.h"

#include <string>

namespace kavrel::windows {

struct WineBuild {
    std::string name;       // in test names: "x86_64" or "i686"
    std::string executable; // its kavrel.exe
    std::string loader;     // the Wine loader that runs it
    std::string prefix;     // the Wine prefix made for it by its windows.wine_prefix test
    e2e::Environment environment; // for the loader, and for the wineserver it starts
    // Runs on the 32-bit route of scripts/setup-i386.sh, which a machine may lack, and
    // which may be qemu-i386 emulation: slower by far than the 64-bit build.
    bool on_32_bit_route = false;
};

const WineBuild& x86_64_build();
const WineBuild& i686_build();

// Why the route that `build` runs on is missing on this machine, or empty when it is
// there: the 32-bit route may be, as scripts/i386-route.sh finds it now; the x86-64
// build's wine64 is a package the tests need, and its absence fails them.
std::string route_missing(const WineBuild& build);

class WineProgram : public e2e::ChildProcess {
public:
    // Starts the build's executable with its loader; Wine's own output goes to `log`,
    // and its record of pictures to the file `record` where one is given (a path on
    // this machine: the program is given it on Wine's drive Z:, which is /). Throws
    // when the loader, the route or the executable is missing.
    WineProgram(const WineBuild& build, const std::string& display, const std::string& log,
                const std::string& record = {});
    ~WineProgram(); // kills the program if it still runs, then the prefix's wineserver

private:
    std::string prefix_;
};

// Sets the dots per inch of the build's prefix (LogPixels), as the display settings of
// a scaled desktop do; waits until the prefix's wineserver has saved it. Throws when
// the setting fails.
void set_log_pixels(const WineBuild& build, int dpi);

// Gives `window` the X input focus, as a window manager does for a window it maps:
// Wine leaves that to the window manager, and the test's X server runs none.
void give_focus(const std::string& display, unsigned long window);

} // namespace kavrel::windows
