#include "xvfb.h"

#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace kavrel::e2e {

namespace {

constexpr int screen_ready_ms = 20000;

// Reads the display number that Xvfb writes to the pipe once it is ready.
std::string read_display_number(int fd)
{
    std::string number;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, screen_ready_ms) <= 0)
            throw std::runtime_error("Xvfb did not report a display");
        char c = 0;
        if (read(fd, &c, 1) != 1)
            throw std::runtime_error("Xvfb ended before reporting a display");
        if (c == '\n')
            return number;
        number += c;
    }
}

} // namespace

Xvfb::Xvfb(const std::string& screen)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        throw std::runtime_error("cannot make a pipe for Xvfb");
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("cannot fork Xvfb");
    if (pid_ == 0) {
        enter_own_process_group(); // dies with the test process, even one killed by a timeout
        close(pipe_fds[0]);
        // Quiet: it reports every display number it finds taken on its way to a free one.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        const std::string fd = std::to_string(pipe_fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_fds[1]);
    try {
        display_ = ":" + read_display_number(pipe_fds[0]);
    } catch (...) {
        close(pipe_fds[0]);
        end_process_group(pid_, SIGKILL, std::chrono::milliseconds(0), false);
        throw;
    }
    close(pipe_fds[0]);
}

// SIGTERM first, so the server removes its lock file and socket.
Xvfb::~Xvfb() { end_process_group(pid_, SIGTERM, std::chrono::seconds(10), false); }

} // namespace kavrel::e2e
