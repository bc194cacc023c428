// The player program started as a child process, timed from the fork, and its peak
// memory. The process never outlives the object: whatever still runs is killed.
#pragma once

#include <chrono>
#include <sys/types.h>

namespace bench {

using Clock = std::chrono::steady_clock;

// The program to start: $KAVREL_PROGRAM when set, so another build can be compared,
// otherwise the one built with the benchmarks.
const char* program_under_test(const char* built);

class PlayerProcess {
public:
    // Starts `program`, with `argument` when given.
    explicit PlayerProcess(const char* program, const char* argument = nullptr);
    ~PlayerProcess();
    PlayerProcess(const PlayerProcess&) = delete;
    PlayerProcess& operator=(const PlayerProcess&) = delete;

    pid_t pid() const { return pid_; }
    Clock::time_point started() const { return started_; }

    // The peak resident memory so far (VmHWM), in kB; 0 once the process has ended.
    long peak_resident_kb() const;

    // Waits for the process to end by itself; returns its peak resident memory in kB
    // (ru_maxrss). Throws when it is still running after `timeout`.
    long wait_for_end(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    Clock::time_point started_;
};

} // namespace bench
