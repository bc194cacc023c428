// A program run as a child process of the test, on a given X display. It never
// outlives the test process, even one killed by a timeout.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace kavrel::e2e {

// Variables set for the child alone, on top of the test's own environment.
using Environment = std::vector<std::pair<std::string, std::string>>;

class ChildProcess {
public:
    // Runs `program` with `argv` (argv[0] first) and DISPLAY set to `display`; the
    // child sees no Wayland display. Its stdout and stderr go to the end of `log`
    // when given, else to the test's own. Throws if it cannot fork.
    ChildProcess(const std::string& program, const std::vector<std::string>& argv,
                 const std::string& display, const Environment& environment = {},
                 const std::optional<std::string>& log = std::nullopt);
    ~ChildProcess(); // stops it if it still runs

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // How the run ended, waiting up to `timeout` for it: "exit status N",
    // "killed by signal N", or "still running".
    std::string wait_for_end(std::chrono::milliseconds timeout);

    bool running();

    // The CPU time the process has used so far, in seconds, as the scheduler counts it.
    double cpu_seconds() const;

protected:
    void stop(); // kills it if it still runs, and reaps it

private:
    pid_t pid_ = -1;
    std::optional<int> status_; // the wait status, once reaped
};

} // namespace kavrel::e2e
