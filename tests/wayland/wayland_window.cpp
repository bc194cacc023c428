/*
 * Runs the Wayland fixture. SetUp starts sway and then the player, with a record path in its
 * environment. It polls the compositor tree until the player's window has a width, and waits for
 * the record's first entry. Only after that does it add the virtual input devices, and it waits
 * until the player's log shows that the keyboard entered. A look grabs an area between two clock
 * readings, and any frame it identifies is checked against the frames the record had on screen in
 * that span. Input commands go one per line through a named pipe, and each is confirmed by a
 * further "ok" line in the helper's log.
 */
#include "wayland_window.h"

#include "compositor_files.h"
#include "wait.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kavrel::e2e {

namespace {

// Throws `failure` unless `done` turns true within wayland_patience; `done` may throw itself to
// end the wait early.
template <typename Done> void poll(Done done, const std::string& failure)
{
    if (!wait_until(wayland_patience, done))
        throw std::runtime_error(failure);
}

// Each frame followed by a space, e.g. {3, 4} gives "3 4 ", for error messages.
std::string list(const std::vector<int>& frames)
{
    std::ostringstream out;
    for (int frame : frames)
        out << frame << ' ';
    return out.str();
}

} // namespace

VirtualInput::VirtualInput(Sway& sway, const std::string& layout) : log_(sway.scratch() + "/input.log")
{
    const std::string fifo = sway.scratch() + "/input";
    if (mkfifo(fifo.c_str(), 0600) != 0)
        throw std::runtime_error("cannot make the input pipe");
    Environment environment = sway.client_environment();
    environment.emplace_back("XKB_DEFAULT_LAYOUT", layout);
    helper_.emplace(KAVREL_VIRTUAL_INPUT, std::vector<std::string>{"virtual_input"}, "", environment, log_, fifo);
    pipe_ = open(fifo.c_str(), O_WRONLY); // meets the helper's open of it
    // Also stops once the helper has ended, so an early exit reports its status instead of a
    // timeout.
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
    // A short write counts as failure. answers_ grows only after a full write, so after the third
    // send this waits for at least three "ok" lines.
    if (write(pipe_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("virtual_input took no command");
    ++answers_;
    poll([&] { return lines_in(log_, "ok") >= answers_; }, "virtual_input did not do: " + command);
}

Image crop(const Image& image, int left, int top, int width, int height)
{
    // Pixels go in row order, so out.at(x, y) is image.at(left + x, top + y); e.g. left 2, width 4
    // takes columns 2 to 5.
    Image out{width, height, {}};
    out.pixels.reserve(static_cast<std::size_t>(width * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.pixels.push_back(image.at(left + x, top + y));
    return out;
}

void WaylandWindow::SetUp()
{
    FrameSet::get();
    // A fractional scale, when set, takes the place of scale_ for the compositor.
    sway_.emplace(fractional_scale_ > 0 ? fractional_scale_ : scale_, outputs_beside_, output_size_);
    // The player runs as the tests' user, so it writes its record into the scratch
    // folder that the compositor's user only passes through.
    record_.emplace(sway_->scratch() + "/record");
    Environment environment = sway_->client_environment();
    environment.emplace_back("KAVREL_RECORD", record_->path());
    environment.emplace_back("WAYLAND_DEBUG", "client"); // the keyboard's focus, in its log
    // The test's own entries go after the compositor's and the fixed ones.
    environment.insert(environment.end(), environment_.begin(), environment_.end());
    std::optional<std::string> fifo;
    if (program_input_) {
        fifo = sway_->scratch() + "/program-input";
        if (mkfifo(fifo->c_str(), 0600) != 0)
            throw std::runtime_error("cannot make the program's input pipe");
    }
    player_.emplace(program_, std::vector<std::string>{"kavrel"}, display_, environment,
                    sway_->scratch() + "/kavrel.log", fifo);
    if (fifo)
        program_pipe_ = open(fifo->c_str(), O_WRONLY); // meets the program's open of it
    poll(
        [this] {
            // Throwing here ends the poll with the player's end status rather than waiting out the
            // patience.
            if (!player_->running())
                throw std::runtime_error("kavrel ended before its window showed: " + end_status());
            const std::optional<TreeWindow> window = sway_->player_window();
            if (window)
                window_ = window->rect;
            return window && window->rect.width > 0;
        },
        "kavrel's window did not show");
    record_->wait_for(1, std::chrono::duration_cast<std::chrono::milliseconds>(wayland_patience));
    // The keyboard and pointer come after the player has started, as devices plugged
    // in later do: the headless seat has none before. The player takes the keyboard
    // at a pump of its own and the compositor then gives it the focus: keys sent
    // before that go nowhere.
    input_.emplace(*sway_, layout_);
    poll([this] { return keyboard_entered(read_file(sway_->scratch() + "/kavrel.log")); },
         "the window never had the keyboard");
}

WaylandWindow::~WaylandWindow()
{
    if (program_pipe_ >= 0)
        close(program_pipe_);
}

void WaylandWindow::tell(const std::string& line)
{
    const std::string text = line + "\n";
    // Without program_input_, program_pipe_ stays -1 and this throws.
    if (program_pipe_ < 0 || write(program_pipe_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("the program took no input");
}

WaylandWindow::Look WaylandWindow::look(const LayoutRect& area)
{
    Look look;
    look.from = monotonic_now();
    look.image = sway_->grab(area);
    look.to = monotonic_now();
    // A missing image while the player still runs is returned, not thrown; callers treat it as no
    // frame.
    if (!look.image && !player_->running())
        throw std::runtime_error("kavrel ended: " + end_status());
    return look;
}

void WaylandWindow::expect_recorded(int frame, const Look& look) const
{
    const std::vector<int> frames = record_->on_screen_between(look.from, look.to);
    if (std::find(frames.begin(), frames.end(), frame) == frames.end())
        throw std::runtime_error("the screen showed frame " + std::to_string(frame) +
                                 " while the record had on screen only frames " + list(frames));
}

void WaylandWindow::expect_recorded_in_window(const Look& window) const
{
    // The shown part's offsets and size are in frame pixels, so they are multiplied by scale_ into
    // device pixels.
    const int frame = frame_in(crop(*window.image, scale_ * shown_left, scale_ * shown_top, scale_ * shown_width,
                                    scale_ * shown_height));
    if (frame < 0)
        throw std::runtime_error("the window showed no frame");
    expect_recorded(frame, window);
}

int WaylandWindow::frame_in(const Image& area) const
{
    if (scale_ == 1)
        return FrameSet::get().identify(area);
    // One pixel of each block; whether the blocks are whole is the scale rows' to judge.
    Image one{area.width / scale_, area.height / scale_, {}};
    for (int y = 0; y < one.height; ++y)
        for (int x = 0; x < one.width; ++x)
            one.pixels.push_back(area.at(x * scale_, y * scale_));
    return FrameSet::get().identify(one);
}

int WaylandWindow::shown()
{
    const Look area = look(drawing_rect());
    const int frame = area.image ? frame_in(*area.image) : -1;
    if (frame >= 0)
        expect_recorded(frame, area);
    return frame;
}

int WaylandWindow::frame_on_screen()
{
    int frame = -1;
    // The lambda stores each result, so the frame returned is the one from the look that
    // succeeded.
    poll([&] { return (frame = shown()) >= 0; }, "no frame showed");
    return frame;
}

void WaylandWindow::playing()
{
    // Two entries: start-up's picture and the loop's first.
    record_->wait_for(2, std::chrono::duration_cast<std::chrono::milliseconds>(wayland_patience));
    frame_on_screen();
}

void WaylandWindow::move_to(int x, int y)
{
    const std::string log = sway_->scratch() + "/kavrel.log";
    // Only log text past this length counts, so an earlier line naming the same place cannot end
    // the wait.
    const std::size_t logged = read_file(log).size();
    const LayoutRect layout = sway_->layout();
    // The helper takes layout coordinates: the window's origin plus (x, y), followed by the
    // layout's size.
    input_->send("move " + std::to_string(window_.x + x) + " " + std::to_string(window_.y + y) + " " +
                 std::to_string(layout.width) + " " + std::to_string(layout.height));
    poll([&] { return pointer_arrived(read_file(log), logged, x, y); },
         "the player never had the pointer at " + std::to_string(x) + ", " + std::to_string(y));
}

} // namespace kavrel::e2e
