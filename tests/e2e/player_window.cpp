#include "player_window.h"

#include "wait.h"

#include <sstream>
#include <stdexcept>

namespace kavrel::e2e {

namespace {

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

void PlayerWindow::SetUp()
{
    FrameSet::get(); // decoded before the player starts, so no look waits for it
    x_.park_pointer();
    if (!resources_.empty())
        x_.set_resources(resources_);
    player_.emplace(xvfb_.display(), record_.path());
    playback_.emplace(record_, *player_, [this] { return identify(); }, patience);
    if (!wait_until(patience, [this] {
            if (!player_->running())
                throw std::runtime_error("kavrel ended before its window showed: " + end_status());
            return (window_ = x_.find_window("Dravelin")) != 0;
        }))
        throw std::runtime_error("kavrel's window did not show");
}

int PlayerWindow::identify()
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
// overwritten by the start values; so playback counts as begun once the record has the
// loop's first picture after it, when keys count, and a look shows a frame.
int PlayerWindow::wait_for_playback()
{
    int frame = -1;
    if (!playback_->wait_for([&](const std::vector<Shown>&) { return record_.read().size() >= 2 && (frame = shown()) >= 0; }))
        throw std::runtime_error("no frame showed; the record holds " + frames_of(record_.read()));
    return frame;
}

int PlayerWindow::wait_until_moved_and_still()
{
    if (!playback_->wait_for([](const std::vector<Shown>& shown) { return !shown.empty(); }))
        throw std::runtime_error("no picture followed the input");
    return wait_until_still();
}

void PlayerWindow::wait_for_focus()
{
    if (!wait_until(patience, [this] { return x_.has_focus(window_); }))
        throw std::runtime_error("the window never took the keyboard focus");
}

// Judged on the steps from the last picture before the input on. With a run key, the
// run the key found goes on until the pump that takes it; the first step after it is
// two frames, each after it one.
void PlayerWindow::expect_running(int direction, Turn turn)
{
    constexpr std::size_t checked = 5;
    const std::vector<Shown> before = playback_->before_mark();
    if (before.size() < 2)
        throw std::runtime_error("the player was not running before the input");
    const int old = frame_step(before[before.size() - 2].frame, before.back().frame);

    std::string fault;
    std::vector<Shown> seen;
    const bool settled = playback_->wait_for([&](const std::vector<Shown>& after) {
        seen = {before.back()};
        seen.insert(seen.end(), after.begin(), after.end());
        const std::vector<int> steps = steps_of(seen);
        std::size_t first = 0; // the first step of the run
        switch (turn) {
        case Turn::any:
            first = steps.size();
            while (first > 0 && steps[first - 1] == direction)
                --first;
            return steps.size() - first >= checked;
        case Turn::run_key:
            while (first < steps.size() && steps[first] == old)
                ++first;
            if (first == steps.size())
                return false;
            if (steps[first] != 2 * direction)
                fault = "the first step of the run is not two frames";
            ++first;
            break;
        case Turn::none:
            break;
        }
        for (std::size_t i = first; i < steps.size() && fault.empty(); ++i)
            if (steps[i] != direction)
                fault = "a step of the run is not one frame its way";
        return !fault.empty() || steps.size() - first >= checked;
    });
    if (!settled)
        fault = "no run settled";
    if (!fault.empty())
        ADD_FAILURE() << "expected a run " << (direction > 0 ? "forward" : "backward") << ": " << fault
                      << "; from the last picture before the input: " << frames_of(seen);
}

} // namespace kavrel::e2e
