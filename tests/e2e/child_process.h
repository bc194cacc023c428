// A program run as a child process of the test, on a given X or Wayland display. It runs in a
// process group of its own, which is ended as a whole, so nothing it starts (a
// session bus and the services it activates, say) outlives it.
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

// A session bus address that no bus can listen on (a path below a file that is not a
// folder): D-Bus clients fail to connect at once and never autolaunch a bus.
inline constexpr const char* no_session_bus = "unix:path=/dev/null/no-session-bus";

// The child's side of every fork a test makes: a new session and process group, led by
// the child, killed when the test process dies, and marked in the environment (which
// everything it starts inherits) with KAVREL_TEST_RUN, so tests/e2e/nothing_left.sh
// finds whatever a run leaves behind. It gets no session bus (see no_session_bus).
void enter_own_process_group();

// Ends the process group led by `leader`, a child of the test: `signal` to all of it,
// the leader reaped (its wait status returned, unless reaped before), then SIGKILL for
// anything of the group still there.
std::optional<int> end_process_group(pid_t leader, int signal, std::chrono::milliseconds grace,
                                     bool leader_reaped);

class ChildProcess {
public:
    // Runs `program` with `argv` (argv[0] first) and DISPLAY set to `display`, or
    // unset when it is empty; the child sees no Wayland display unless `environment`
    // gives it one (WAYLAND_DISPLAY, XDG_RUNTIME_DIR). Its stdout and stderr go to
    // `log`, emptied first, when given, else to the test's own; its stdin comes from
    // `input` (a named pipe, say) when given. Throws if it cannot fork.
    ChildProcess(const std::string& program, const std::vector<std::string>& argv,
                 const std::string& display, const Environment& environment = {},
                 const std::optional<std::string>& log = std::nullopt,
                 const std::optional<std::string>& input = std::nullopt);
    ~ChildProcess(); // ends its process group

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // How the run ended, waiting up to `timeout` for it: "exit status N",
    // "killed by signal N", or "still running".
    std::string wait_for_end(std::chrono::milliseconds timeout);

    bool running();

    // The CPU time the process has used so far, in seconds, as the scheduler counts it.
    double cpu_seconds() const;

    // The context switches of its main thread so far, as the kernel counts them: the
    // times it gave up the processor of its own accord (to sleep, or to wait for an
    // answer or an event) and the times it was taken off it while it could still run.
    struct Switches {
        long voluntary = 0;
        long involuntary = 0;
        bool operator==(const Switches&) const = default;
    };
    Switches switches() const;

    // How long its main thread has run on a processor and how long it has waited for one,
    // in seconds, as the scheduler accounts them; the rest of its life it slept.
    struct Schedule {
        double running = 0;
        double waiting = 0;
    };
    Schedule schedule() const;

    // Whether its main thread waits for something now (a timer, a file, an event),
    // rather than running or waiting for a processor.
    bool asleep() const;
    pid_t pid() const { return pid_; }

protected:
    void stop(); // kills its whole process group, and reaps it if it still ran

private:
    pid_t pid_ = -1;
    std::optional<int> status_; // the wait status, once reaped
    bool group_ended_ = false;
};

} // namespace kavrel::e2e
