// A program started on a given display (or on none) and watched to its end, with
// everything it wrote to stderr kept for the test to read.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kavrel::reliability {

class Launch {
public:
    // Starts `executable` with `arguments` and DISPLAY set to `display`, or unset
    // when there is none.
    Launch(const std::string& executable, const std::optional<std::string>& display,
           const std::vector<std::string>& arguments = {});
    ~Launch(); // kills the program if it still runs

    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    // How the run ended, waiting up to `timeout`: "exit status N", "killed by
    // signal N", or "still running".
    std::string wait_for_end(std::chrono::milliseconds timeout);

    std::string errors() const; // stderr so far
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int errors_fd_ = -1;
    std::optional<int> status_;
};

} // namespace kavrel::reliability
