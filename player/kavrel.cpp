// Start-up, the playback loop and its pacing count.
#include "kavrel.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace kavrel {

namespace {

double wrap(double frame) { return std::fmod(frame, frame_count); }

} // namespace

void Kavrel::Form_Activate()
{
    // The loop below never returns, so a second activation can only arrive nested in
    // one of its pumps; it must not start another start-up and loop inside the first.
    if (activated_)
        return;
    activated_ = true;

    load_frames();

    n = 1;
    k = 1000000;
    hl = 0;
    updo = 1;

    for (;;)
        play_pass();
}

// Frame 0 goes on screen before anything else, so every repaint served by the pumps
// in between shows it while the rest of the table fills.
void Kavrel::load_frames()
{
    auto take = [this](int holder) {
        PictureHandle picture = window_.holder_picture(holder);
        if (!picture)
            throw std::runtime_error("Image" + std::to_string(holder) + " holds no picture");
        frames[static_cast<std::size_t>(holder - 1)] = std::move(picture);
    };

    take(1);
    window_.set_picture(frames[0]);
    for (int holder = 2; holder <= frame_count; ++holder) {
        take(holder);
        window_.pump();
    }
}

// One pass: act on at most one pending command, run one step, show frame l, pace.
void Kavrel::play_pass()
{
    if (n == -1) {
        l = wrap(l + 23);
        mm = 0;
        m = 1;
        n = 1;
    }
    if (n == 3) {
        l = wrap(l + 1);
        m = 0;
        mm = 1;
        n = 1;
    }
    if (n == -2) {
        l = wrap(l + 23 + m + mm);
        mm = 0;
        m = 0;
        n = 0;
    }
    if (n == 2) {
        l = wrap(l + 1 - m - mm);
        mm = 0;
        m = 0;
        n = 0;
    }
    if (n != 0 && m == 0)
        l = wrap(l + n);
    if (m == 1)
        l = wrap(l + 23);

    const double index = l + frame_count * hl;
    window_.set_picture(frames[static_cast<std::size_t>(index)]);
    FrameDelay();
}

// Counts from 0 up to k inclusive, then pumps once. A negative k counts nothing; a
// fractional one counts its whole part plus one. The count step takes the steps in one
// call, so it can sleep through their time instead of spinning a core through it.
void Kavrel::FrameDelay()
{
    count_step_.count(count_steps(k));
    window_.pump();
}

} // namespace kavrel
