#include "wine_program.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace kavrel::windows {

WineProgram::WineProgram(const std::string& display, const std::string& log)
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
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("cannot fork wine64");
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the test process
        setenv("DISPLAY", display.c_str(), 1);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            close(out);
        }
        execl(WINE64, "wine64", WINDOWS_EXECUTABLE, static_cast<char*>(nullptr));
        _exit(127);
    }
}

// Wine keeps a server and helper processes per prefix; each test ends them, so the
// next one starts on a clean server bound to its own display.
WineProgram::~WineProgram()
{
    if (running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    [[maybe_unused]] const int killed = std::system(WINESERVER " -k >/dev/null 2>&1");
    [[maybe_unused]] const int gone = std::system(WINESERVER " -w >/dev/null 2>&1");
}

bool WineProgram::running()
{
    if (status_)
        return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_)
        status_ = status;
    return !status_;
}

std::string WineProgram::wait_for_end(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline)
            return "still running";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(*status_))
        return "exit status " + std::to_string(WEXITSTATUS(*status_));
    return "killed by signal " + std::to_string(WTERMSIG(*status_));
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
