#include "wine_program.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace kavrel::windows {

// Both builds: quiet, and no offer to install .NET or a browser engine.
const WineBuild& x86_64_build()
{
    static const WineBuild build{"x86_64", WINDOWS_EXECUTABLE_X86_64, WINE64, WINE_PREFIX_X86_64,
                                 {{"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}}};
    return build;
}

// The i386 loader and its libraries live in a root of their own that qemu-i386 looks
// in first; where the machine runs i386 code natively, the library path leads the
// loader to them instead (the X libraries Wine loads for its window are there alone).
// The host's 64-bit wineserver serves the 32-bit loader as well.
const WineBuild& i686_build()
{
    static const WineBuild build{"i686",
                                 WINDOWS_EXECUTABLE_I686,
                                 I386_ROOT "/usr/lib/wine/wine",
                                 WINE_PREFIX_I686,
                                 {{"WINEDEBUG", "-all"},
                                  {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                                  {"QEMU_LD_PREFIX", I386_ROOT},
                                  {"LD_LIBRARY_PATH", I386_ROOT "/usr/lib/i386-linux-gnu:" I386_ROOT "/lib/i386-linux-gnu"},
                                  {"WINESERVER", WINESERVER}},
                                 true};
    return build;
}

std::string route_missing(const WineBuild& build)
{
    if (!build.on_32_bit_route)
        return {};
    std::FILE* reader = popen("bash " I386_ROUTE_READER " wine 2>&1", "r");
    if (!reader)
        return "cannot run scripts/i386-route.sh";
    std::string why;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, reader))
        why += buffer;
    const int status = pclose(reader);
    while (!why.empty() && why.back() == '\n')
        why.pop_back();
    if (status == 0)
        return {};
    return why.empty() ? "scripts/i386-route.sh failed" : why;
}

namespace {

// The run's own prefix, for the loader and for the wineserver calls that end it,
// once everything the run needs is known to be there.
const WineBuild& in_prefix(const WineBuild& build)
{
    if (const std::string why = route_missing(build); !why.empty())
        throw std::runtime_error(why);
    if (access(build.loader.c_str(), X_OK) != 0)
        throw std::runtime_error("no Wine loader at " + build.loader);
    if (access(build.executable.c_str(), R_OK) != 0)
        throw std::runtime_error("no " + build.executable + " (scripts/build-windows.sh builds it)");
    setenv("WINEPREFIX", build.prefix.c_str(), 1);
    return build;
}

} // namespace

namespace {

e2e::Environment with_record(const WineBuild& build, const std::string& record)
{
    e2e::Environment environment = build.environment;
    if (!record.empty()) {
        std::string on_z = "Z:" + record;
        std::replace(on_z.begin(), on_z.end(), '/', '\\');
        environment.emplace_back("KAVREL_RECORD", on_z);
    }
    return environment;
}

} // namespace

WineProgram::WineProgram(const WineBuild& build, const std::string& display, const std::string& log,
                         const std::string& record)
    : ChildProcess(in_prefix(build).loader, {build.loader, build.executable}, display, with_record(build, record), log),
      prefix_(build.prefix)
{
}

// Wine keeps a server and helper processes per prefix; each test ends them, so the
// next one starts on a clean server bound to its own display.
WineProgram::~WineProgram()
{
    stop();
    setenv("WINEPREFIX", prefix_.c_str(), 1);
    [[maybe_unused]] const int killed = std::system(WINESERVER " -k >/dev/null 2>&1");
    [[maybe_unused]] const int gone = std::system(WINESERVER " -w >/dev/null 2>&1");
}

void set_log_pixels(const WineBuild& build, int dpi)
{
    const WineBuild& prefixed = in_prefix(build);
    e2e::ChildProcess reg(prefixed.loader,
                          {prefixed.loader, "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t",
                           "REG_DWORD", "/d", std::to_string(dpi), "/f"},
                          "", prefixed.environment, "wine-reg-" + build.name + ".log");
    const std::string end = reg.wait_for_end(std::chrono::minutes(2));
    [[maybe_unused]] const int saved = std::system(WINESERVER " -w >/dev/null 2>&1");
    if (end != "exit status 0")
        throw std::runtime_error("cannot set LogPixels to " + std::to_string(dpi) + " in " + build.prefix + ": " + end);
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
