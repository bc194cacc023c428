#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace kavrel::e2e {

void enter_own_process_group()
{
    setsid();
    prctl(PR_SET_PDEATHSIG, SIGKILL); // the leader never outlives the test process
    const std::string mark = std::string(KAVREL_TEST_TAG) + " " + std::to_string(getppid());
    setenv("KAVREL_TEST_RUN", mark.c_str(), 1);
    // No session bus: without an address, a D-Bus client on an X display autolaunches
    // one, whose daemon leaves the group in a session of its own and outlives the test.
    // An address where no bus can listen makes every client give up at once instead; a
    // test that needs a bus runs its own around the child (dbus-run-session).
    setenv("DBUS_SESSION_BUS_ADDRESS", no_session_bus, 1);
}

std::optional<int> end_process_group(pid_t leader, int signal, std::chrono::milliseconds grace,
                                     bool leader_reaped)
{
    using Clock = std::chrono::steady_clock;
    std::optional<int> status;
    kill(-leader, signal);
    const auto deadline = Clock::now() + grace;
    while (!leader_reaped) {
        int wait_status = 0;
        const pid_t reaped = waitpid(leader, &wait_status, WNOHANG);
        if (reaped == leader || (reaped < 0 && errno == ECHILD)) {
            if (reaped == leader)
                status = wait_status;
            break;
        }
        if (Clock::now() > deadline) {
            kill(-leader, SIGKILL);
            if (waitpid(leader, &wait_status, 0) == leader)
                status = wait_status;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The rest of the group, such as a daemon that a session bus activated, may still
    // be on its way out of a gentler signal.
    kill(-leader, SIGKILL);
    return status;
}

namespace {

// The child's side of the fork: its environment and output, then the program.
[[noreturn]] void become(const std::string& program, char* const* argv, const std::string& display,
                         const Environment& environment, const std::optional<std::string>& log,
                         const std::optional<std::string>& input)
{
    enter_own_process_group();
    if (display.empty())
        unsetenv("DISPLAY");
    else
        setenv("DISPLAY", display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    for (const auto& [name, value] : environment)
        setenv(name.c_str(), value.c_str(), 1);
    if (log) {
        const int out = open(log->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            close(out);
        }
    }
    if (input) {
        const int in = open(input->c_str(), O_RDONLY);
        if (in < 0)
            _exit(126);
        dup2(in, STDIN_FILENO);
        close(in);
    }
    execv(program.c_str(), argv);
    _exit(127);
}

} // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& argv,
                           const std::string& display, const Environment& environment,
                           const std::optional<std::string>& log, const std::optional<std::string>& input)
{
    if (argv.empty())
        throw std::invalid_argument("no argv[0] for " + program);
    // Built before the fork, so the child allocates as little as it can.
    std::vector<char*> arguments;
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("cannot fork " + argv[0]);
    if (pid_ == 0)
        become(program, arguments.data(), display, environment, log, input);
}

ChildProcess::~ChildProcess() { stop(); }

// The group is ended even when its leader has ended by itself: what it started may
// still run. A reaped leader's number stays its group's while any member is left.
void ChildProcess::stop()
{
    if (group_ended_)
        return;
    group_ended_ = true;
    const bool reaped = !running();
    if (const auto status = end_process_group(pid_, SIGKILL, std::chrono::milliseconds(0), reaped))
        status_ = status; // reaped: a second stop() leaves the pid alone
}

bool ChildProcess::running()
{
    if (status_)
        return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_)
        status_ = status;
    return !status_;
}

double ChildProcess::cpu_seconds() const
{
    // The first field of schedstat: nanoseconds on a processor, counted exactly.
    std::ifstream schedstat("/proc/" + std::to_string(pid_) + "/schedstat");
    double ns = 0;
    if (!(schedstat >> ns))
        throw std::runtime_error("cannot read the CPU time of process " + std::to_string(pid_));
    return ns / 1e9;
}

ChildProcess::Schedule ChildProcess::schedule() const
{
    // schedstat: nanoseconds on a processor, then nanoseconds runnable on a run queue.
    std::ifstream schedstat("/proc/" + std::to_string(pid_) + "/schedstat");
    double running = 0, waiting = 0;
    if (!(schedstat >> running >> waiting))
        throw std::runtime_error("cannot read the schedule of process " + std::to_string(pid_));
    return {running / 1e9, waiting / 1e9};
}

ChildProcess::Switches ChildProcess::switches() const
{
    // The leader's own status, which is its main thread's: the other threads have theirs
    // under task/.
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    Switches counted;
    int found = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            counted.voluntary = std::stol(line.substr(line.find(':') + 1)), ++found;
        else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            counted.involuntary = std::stol(line.substr(line.find(':') + 1)), ++found;
    }
    if (found != 2)
        throw std::runtime_error("cannot read the context switches of process " + std::to_string(pid_));
    return counted;
}

bool ChildProcess::asleep() const
{
    // The third field of stat: R while it runs or waits for a processor, S or D while it
    // waits for something else.
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
        throw std::runtime_error("cannot read the state of process " + std::to_string(pid_));
    const char state = line[line.rfind(')') + 2];
    return state == 'S' || state == 'D';
}

std::string ChildProcess::wait_for_end(std::chrono::milliseconds timeout)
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

} // namespace kavrel::e2e
