#include "player_window.h"

#include "wait.h"

#include <sstream>
#include <stdexcept>
#include <thread>

namespace kavrel::e2e {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto sample_gap = std::chrono::milliseconds(1);
constexpr auto still_time = std::chrono::milliseconds(600); // 15 frames at the start pace

// Samples until `done` holds; gives up with `failure` once the patience runs out.
template <typename Done> void poll(Done done, const std::string& failure)
{
    if (!wait_until(patience, done))
        throw std::runtime_error(failure);
}

// One pixel of each scale x scale block: whether the blocks are whole is the scale
// tests' to judge.
Image one_pixel_a_block(const Image& grab, int scale)
{
    Image shown{grab.width / scale, grab.height / scale, {}};
    for (int y = 0; y < shown.height; ++y)
        for (int x = 0; x < shown.width; ++x)
            shown.pixels.push_back(grab.at(x * scale, y * scale));
    return shown;
}

} // namespace

std::string frame_list(const std::vector<int>& frames)
{
    std::ostringstream out;
    for (int frame : frames)
        out << frame << ' ';
    return out.str();
}

void PlayerWindow::SetUp()
{
    FrameSet::get(); // decoded before the player starts, so no sample waits for it
    x_.park_pointer();
    if (!resources_.empty())
        x_.set_resources(resources_);
    player_.emplace(xvfb_.display());
    poll(
        [this] {
            if (!player_->running())
                throw std::runtime_error("kavrel ended before its window showed: " + end_status());
            return (window_ = x_.find_window("Dravelin")) != 0;
        },
        "kavrel's window did not show");
}

int PlayerWindow::shown()
{
    auto image = x_.grab(window_, shown_left * scale_, shown_top * scale_, shown_width * scale_,
                         shown_height * scale_);
    if (image && scale_ > 1)
        image = one_pixel_a_block(*image, scale_);
    if (!image) {
        if (!player_->running())
            throw std::runtime_error("kavrel ended: " + end_status());
        return -1; // not mapped yet
    }
    const FrameSet::Match match = FrameSet::get().nearest(*image);
    if (match.mismatches == 0) {
        playing_ = true;
        looping_ = looping_ || match.frame != 0;
        return match.frame;
    }
    if (playing_ && !reported_stray_picture_) {
        reported_stray_picture_ = true;
        ADD_FAILURE() << "the window shows no frame: the nearest, frame " << match.frame << ", differs in "
                      << match.mismatches << " pixels";
    }
    return -1;
}

// Frame 0 shows first while start-up still runs its pumps, and a key pressed then is
// overwritten by the start values; so the first frame seen is returned only once the
// loop has shown a later one, when keys count.
int PlayerWindow::wait_for_playback()
{
    int first = -1;
    poll(
        [&] {
            const int frame = shown();
            if (first < 0)
                first = frame;
            return first >= 0 && looping_;
        },
        "no frame showed");
    return first;
}

std::vector<int> PlayerWindow::watch(int changes)
{
    std::vector<int> seen{wait_for_playback()};
    auto deadline = Clock::now() + patience;
    while (static_cast<int>(seen.size()) <= changes) {
        if (Clock::now() > deadline)
            throw std::runtime_error("the frames stopped changing after " + frame_list(seen));
        if (const int frame = shown(); frame >= 0 && frame != seen.back()) {
            seen.push_back(frame);
            deadline = Clock::now() + patience;
        }
        std::this_thread::sleep_for(sample_gap);
    }
    return seen;
}

int PlayerWindow::wait_until_still()
{
    wait_for_playback();
    const int frame = e2e::wait_until_still([this] { return shown(); }, still_time, patience);
    if (frame < 0)
        throw std::runtime_error("the frames kept changing");
    return frame;
}

int PlayerWindow::wait_until_moved_and_still(int from)
{
    poll([&] { return shown() != from; }, "frame " + std::to_string(from) + " stayed");
    return wait_until_still();
}

void PlayerWindow::wait_for_focus()
{
    poll([this] { return x_.has_focus(window_); }, "the window never took the keyboard focus");
}

// Counted from the first change on, so the pass that was running at the old pace
// when the measurement began does not count. Changes between two samples count as
// one, so a pace faster than the sampling reads as the sampling rate.
double PlayerWindow::changes_per_second(std::chrono::milliseconds span)
{
    int frame = watch(1).back();
    int changes = 0;
    const auto start = Clock::now();
    while (Clock::now() - start < span) {
        if (const int now_shown = shown(); now_shown >= 0 && now_shown != frame) {
            frame = now_shown;
            ++changes;
        }
        std::this_thread::sleep_for(sample_gap);
    }
    return changes / std::chrono::duration<double>(Clock::now() - start).count();
}

// The first changes may still belong to the run before the command and to the
// command's own move; from the fourth on, every one must go the new way.
void PlayerWindow::expect_running(int direction)
{
    constexpr int transition = 3, checked = 5;
    const std::vector<int> seen = watch(transition + checked);
    for (std::size_t i = transition + 1; i < seen.size(); ++i) {
        const int step = frame_step(seen[i - 1], seen[i]) * direction;
        if (step < 1 || step > 3) {
            ADD_FAILURE() << "expected a run " << (direction > 0 ? "forward" : "backward") << ", saw "
                          << frame_list(seen);
            return;
        }
    }
}

} // namespace kavrel::e2e
