#include "wine_program.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace kavrel::windows {

namespace {

// The command line of the program under wine64, once the prefix's environment is set
// and both are known to be there.
std::vector<std::string> wine_command()
{
    // For wine64 and for wineserver alike: the test run's own prefix, quiet, and no
    // offer to install .NET or a browser engine.
    setenv("WINEPREFIX", WINE_PREFIX, 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    if (access(WINE64, X_OK) != 0)
        throw std::runtime_error("no wine64 at '" WINE64 "' (Debian package wine64)");
    if (access(WINDOWS_EXECUTABLE, R_OK) != 0)
        throw std::runtime_error("no " WINDOWS_EXECUTABLE " (scripts/build-windows.sh builds it)");
    return {"wine64", WINDOWS_EXECUTABLE};
}

} // namespace

WineProgram::WineProgram(const std::string& display, const std::string& log)
    : ChildProcess(WINE64, wine_command(), display, {}, log)
{
}

// Wine keeps a server and helper processes per prefix; each test ends them, so the
// next one starts on a clean server bound to its own display.
WineProgram::~WineProgram()
{
    stop();
    [[maybe_unused]] const int killed = std::system(WINESERVER " -k >/dev/null 2>&1");
    [[maybe_unused]] const int gone = std::system(WINESERVER " -w >/dev/null 2>&1");
}

void give_focus(const std::string& display, unsigned long window)
{
    Display* connection = XOpenDisplay(display.c_str());
    if (!connection)
        throw std::runtime_error("cannot connect to " + display);
    XSetInputFocus(connection, window, RevertToParent, CurrentTime);
    XCloseDisplay(connection); // flushes the request
}

} // namespace kavrel::windows
