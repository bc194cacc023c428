// The real kavrel executable, run as a child process on a given display.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>

namespace kavrel::e2e {

class Player {
public:
    explicit Player(const std::string& display); // starts it; throws if it cannot
    ~Player();                                   // kills it if it still runs

    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // How the run ended, waiting up to `timeout` for it: "exit status N",
    // "killed by signal N", or "still running".
    std::string wait_for_end(std::chrono::milliseconds timeout);

    bool running();

private:
    pid_t pid_ = -1;
    std::optional<int> status_; // the wait status, once reaped
};

} // namespace kavrel::e2e
