#include "wayland_window.h"

#include "compositor_files.h"
#include "wait.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kavrel::e2e {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto still_time = std::chrono::milliseconds(800);

template <typename Done> void poll(Done done, const std::string& failure)
{
    if (!wait_until(wayland_patience, done))
        throw std::runtime_error(failure);
}

std::string list(const std::vector<int>& frames)
{
    std::ostringstream out;
    for (int frame : frames)
        out << frame << ' ';
    return out.str();
}

} // namespace

VirtualInput::VirtualInput(Sway& sway) : log_(sway.scratch() + "/input.log")
{
    const std::string fifo = sway.scratch() + "/input";
    if (mkfifo(fifo.c_str(), 0600) != 0)
        throw std::runtime_error("cannot make the input pipe");
    helper_.emplace(KAVREL_VIRTUAL_INPUT, std::vector<std::string>{"virtual_input"}, "", sway.client_environment(),
                    log_, fifo);
    pipe_ = open(fifo.c_str(), O_WRONLY); // meets the helper's open of it
    poll([&] { return lines_in(log_, "ready") == 1 || !helper_->running(); }, "virtual_input did not start");
    if (!helper_->running())
        throw std::runtime_error("virtual_input ended: " + helper_->wait_for_end(std::chrono::milliseconds(0)));
}

VirtualInput::~VirtualInput()
{
    if (pipe_ >= 0)
        close(pipe_);
}

void VirtualInput::send(const std::string& command)
{
    const std::string line = command + "\n";
    if (write(pipe_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("virtual_input took no command");
    ++answers_;
    poll([&] { return lines_in(log_, "ok") >= answers_; }, "virtual_input did not do: " + command);
}

void WaylandWindow::SetUp()
{
    FrameSet::get();
    sway_.emplace(fractional_scale_ > 0 ? fractional_scale_ : scale_);
    Environment environment = sway_->client_environment();
    environment.insert(environment.end(), environment_.begin(), environment_.end());
    player_.emplace(KAVREL_EXECUTABLE, std::vector<std::string>{"kavrel"}, display_, environment,
                    sway_->scratch() + "/kavrel.log");
    poll(
        [this] {
            if (!player_->running())
                throw std::runtime_error("kavrel ended before its window showed: " + end_status());
            const std::optional<TreeWindow> window = sway_->player_window();
            if (window)
                window_ = window->rect;
            return window && window->rect.width > 0;
        },
        "kavrel's window did not show");
    // The keyboard and pointer come after the player has started, as devices plugged
    // in later do: the headless seat has none before.
    input_.emplace(*sway_);
}

std::optional<Image> WaylandWindow::drawing_area()
{
    return sway_->grab({window_.x + shown_left, window_.y + shown_top, shown_width, shown_height});
}

int WaylandWindow::shown()
{
    std::optional<Image> image = drawing_area();
    if (!image) {
        if (!player_->running())
            throw std::runtime_error("kavrel ended: " + end_status());
        return -1;
    }
    if (scale_ > 1) { // one pixel of each block; whether the blocks are whole is the scale rows' to judge
        Image one{image->width / scale_, image->height / scale_, {}};
        for (int y = 0; y < one.height; ++y)
            for (int x = 0; x < one.width; ++x)
                one.pixels.push_back(image->at(x * scale_, y * scale_));
        image = one;
    }
    return FrameSet::get().identify(*image);
}

std::vector<int> WaylandWindow::watch(int changes)
{
    int first = -1;
    poll([&] { return (first = shown()) >= 0; }, "no frame showed");
    std::vector<int> seen{first};
    auto deadline = Clock::now() + wayland_patience;
    while (static_cast<int>(seen.size()) <= changes) {
        if (Clock::now() > deadline)
            throw std::runtime_error("the frames stopped changing after " + list(seen));
        if (const int frame = shown(); frame >= 0 && frame != seen.back()) {
            seen.push_back(frame);
            deadline = Clock::now() + wayland_patience;
        }
    }
    return seen;
}

int WaylandWindow::wait_until_still()
{
    const int frame = e2e::wait_until_still([this] { return shown(); }, still_time, wayland_patience);
    if (frame < 0)
        throw std::runtime_error("the frames kept changing");
    return frame;
}

int WaylandWindow::wait_until_moved_and_still(int from)
{
    poll([&] { const int now = shown(); return now >= 0 && now != from; }, "frame " + std::to_string(from) + " stayed");
    return wait_until_still();
}

// Frames moved on, summed over the steps between screenshots, so a pace faster than
// the screenshots still counts in full (up to 11 frames between two of them).
double WaylandWindow::frames_per_second(std::chrono::milliseconds span)
{
    int frame = watch(1).back();
    int moved = 0;
    const auto start = Clock::now();
    while (Clock::now() - start < span)
        if (const int now = shown(); now >= 0) {
            moved += std::abs(frame_step(frame, now));
            frame = now;
        }
    return moved / std::chrono::duration<double>(Clock::now() - start).count();
}

void WaylandWindow::expect_running(int direction)
{
    constexpr int transition = 2, checked = 4;
    const std::vector<int> seen = watch(transition + checked);
    for (std::size_t i = transition + 1; i < seen.size(); ++i) {
        const int step = frame_step(seen[i - 1], seen[i]) * direction;
        if (step < 1 || step > 8) {
            ADD_FAILURE() << "expected a run " << (direction > 0 ? "forward" : "backward") << ", saw " << list(seen);
            return;
        }
    }
}

void WaylandWindow::move_to(int x, int y)
{
    const LayoutRect layout = sway_->layout();
    input_->send("move " + std::to_string(window_.x + x) + " " + std::to_string(window_.y + y) + " " +
                 std::to_string(layout.width) + " " + std::to_string(layout.height));
}

} // namespace kavrel::e2e
