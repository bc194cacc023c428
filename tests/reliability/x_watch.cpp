/*
 * Drives the X pointer from a forked child while the test process watches. The constructor forks.
 * The child opens its own connection, sends random motion events in paced batches and writes the
 * count sent into a pipe, or -1 if anything threw. wait() reads that count and reaps the child.
 * The destructor kills the child's group only while pid_ still holds a live child. window_area
 * reads a window's root position and size over a short-lived connection.
 */
#include "x_watch.h"

#include "child_process.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <thread>

namespace kavrel::reliability {

namespace {

Display* open(const std::string& name)
{
    Display* display = XOpenDisplay(name.c_str());
    if (!display)
        throw std::runtime_error("cannot connect to display " + name);
    return display;
}

// The moves go out in small batches with one flush each, paced by the clock, so the
// rate holds however slowly the player reads them.
long flood(const std::string& name, Area area, int per_second, std::chrono::milliseconds span)
{
    Display* display = open(name);
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> x(area.x, area.x + area.width - 1), y(area.y, area.y + area.height - 1);
    constexpr int batch = 20;
    // For example, 1000 moves a second in batches of 20 gives 20 ms per batch; nanoseconds keep
    // the division exact.
    const auto batch_time = std::chrono::nanoseconds(std::chrono::seconds(1)) * batch / per_second;
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    long sent = 0;
    while (std::chrono::steady_clock::now() - start < span) {
        for (int i = 0; i < batch; ++i, ++sent)
            XTestFakeMotionEvent(display, DefaultScreen(display), x(random), y(random), CurrentTime);
        XFlush(display);
        // Deadlines step from the start, not from now, so after a late batch the next sleep is
        // shorter and the average rate holds.
        next += batch_time;
        std::this_thread::sleep_until(next);
    }
    // Waits until the server has processed every queued request before the connection closes.
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
}

} // namespace

PointerFlood::PointerFlood(const std::string& display, Area area, int per_second, std::chrono::milliseconds span)
{
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("cannot make a pipe");
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("cannot fork the pointer flood");
    if (pid_ == 0) {
        e2e::enter_own_process_group();
        close(fds[0]);
        // Stays -1 when flood throws, which wait() passes on as failure.
        long sent = -1;
        try {
            sent = flood(display, area, per_second, span);
        } catch (...) {
        }
        [[maybe_unused]] auto written = write(fds[1], &sent, sizeof sent);
        // _exit leaves the forked copy's static destructors and stdio buffers unrun.
        _exit(0);
    }
    // With the parent's write end closed, a child that dies before writing gives end-of-file, a
    // short read and so -1.
    close(fds[1]);
    count_fd_ = fds[0];
}

PointerFlood::~PointerFlood()
{
    if (pid_ > 0)
        e2e::end_process_group(pid_, SIGKILL, std::chrono::milliseconds(0), false);
    close(count_fd_);
}

long PointerFlood::wait()
{
    long sent = -1;
    if (read(count_fd_, &sent, sizeof sent) != sizeof sent)
        sent = -1;
    waitpid(pid_, nullptr, 0);
    // Reaped: the destructor must not signal this pid again.
    pid_ = -1;
    return sent;
}

Area window_area(const std::string& name, unsigned long window)
{
    Display* display = open(name);
    int x = 0, y = 0;
    ::Window child = 0;
    // The window's (0, 0) in root coordinates gives its corner on the screen.
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    XCloseDisplay(display);
    return {x, y, attributes.width, attributes.height};
}

} // namespace kavrel::reliability
