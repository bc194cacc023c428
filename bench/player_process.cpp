// fork and exec, /proc and wait4.
#include "player_process.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace bench {

// Returns `built` when KAVREL_PROGRAM is unset and also when it is set to an empty string.
const char* program_under_test(const char* built)
{
    const char* chosen = std::getenv("KAVREL_PROGRAM");
    return chosen && *chosen ? chosen : built;
}

PlayerProcess::PlayerProcess(const char* program, const char* argument)
{
    // Taken before the fork, so every time measured from started() includes the fork itself.
    started_ = Clock::now();
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("cannot fork");
    if (pid_ == 0) {
        execl(program, program, argument, static_cast<char*>(nullptr));
        // Reached only when execl fails; _exit ends the child without running the parent's exit
        // handlers or flushing stdio buffers copied from it, and 127 is the shell's status for a
        // command that could not run.
        _exit(127);
    }
}

PlayerProcess::~PlayerProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // Reaping after the kill leaves no zombie; wait_for_end sets pid_ to -1, so an already
        // reaped pid is never signalled.
        waitpid(pid_, nullptr, 0);
    }
}

long PlayerProcess::peak_resident_kb() const
{
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string field;
    // Reads whitespace-separated tokens; the one after "VmHWM:" is the number in kB. A file that
    // cannot be opened, as for a reaped process or pid_ -1, yields 0.
    while (status >> field) {
        if (field == "VmHWM:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
    }
    return 0;
}

long PlayerProcess::wait_for_end(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        rusage usage{};
        // WNOHANG makes this a poll; ru_maxrss comes back in kB on Linux.
        const pid_t ended = wait4(pid_, &status, WNOHANG, &usage);
        if (ended == pid_) {
            pid_ = -1;
            return usage.ru_maxrss;
        }
        if (ended < 0)
            throw std::runtime_error("lost the player process");
        if (Clock::now() > deadline)
            throw std::runtime_error("the player did not end");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace bench
