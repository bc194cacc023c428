/*
 * Starts a program as a forked child, with its stderr going to an unnamed temporary file, and
 * follows its end by polling waitpid. wait_for_end keeps the status once reaped, so later calls
 * give the same answer. errors() rereads the file from the start each time. The destructor kills
 * the child's process group and closes the file.
 */
#include "launch.h"

#include "child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace kavrel::reliability {

Launch::Launch(const std::string& executable, const std::optional<std::string>& display,
               const std::vector<std::string>& arguments)
{
    // A file rather than a pipe: the program may write more than a pipe holds while
    // nobody reads, and the test reads only once the run is over.
    std::FILE* errors = std::tmpfile();
    if (!errors)
        throw std::runtime_error("cannot make a file for stderr");
    // The dup keeps the file open after fclose, and the forked child inherits the same descriptor.
    errors_fd_ = dup(fileno(errors));
    std::fclose(errors);

    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("cannot fork " + executable);
    if (pid_ == 0) {
        e2e::enter_own_process_group(); // never outlives the test
        dup2(errors_fd_, STDERR_FILENO);
        if (display)
            setenv("DISPLAY", display->c_str(), 1);
        else
            unsetenv("DISPLAY");
        // Without it the program could take a Wayland session instead of the display chosen here.
        unsetenv("WAYLAND_DISPLAY");
        std::vector<char*> argv{const_cast<char*>(executable.c_str())};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(executable.c_str(), argv.data());
        // Reached only when execv fails. It ends the child at once with status 127, so it never
        // returns into the test's own code.
        _exit(127);
    }
}

Launch::~Launch()
{
    const bool reaped = wait_for_end(std::chrono::milliseconds(0)) != "still running";
    e2e::end_process_group(pid_, SIGKILL, std::chrono::milliseconds(0), reaped);
    close(errors_fd_);
}

std::string Launch::wait_for_end(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // The status_ test keeps a pid that was already reaped from being waited for again.
        if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_)
            status_ = status;
        if (status_)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            return "still running";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(*status_))
        return "exit status " + std::to_string(WEXITSTATUS(*status_));
    return "killed by signal " + std::to_string(WTERMSIG(*status_));
}

std::string Launch::errors() const
{
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
        // pread takes an explicit offset, so it leaves untouched the file offset that the child
        // writes through.
        const ssize_t got = pread(errors_fd_, buffer, sizeof buffer, offset);
        if (got <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
}

} // namespace kavrel::reliability
