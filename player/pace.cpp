// The loop's clock: when pictures are shown, how passes nobody can see are skipped,
// and how late wake-ups are made up.
#include "kavrel.h"

#include <algorithm>
#include <cmath>

namespace kavrel {

// Sets the picture of `slot` on the surface, unless it is there already; `at` is its
// model time, which holds the next picture back until the display can show another.
// Start-up's frame 0 holds nothing back (`at` is the earliest time); its record says
// when it was set.
void Kavrel::show(std::size_t slot, Time at)
{
    const PictureHandle& picture = frames[slot];
    if (picture.get() != on_screen_) {
        window_.set_picture(picture);
        on_screen_ = picture.get();
        window_.record_picture(static_cast<int>(slot % frame_count), at == Time::min() ? window_.now() : at);
    }
    shown_at_ = at;
    const Time refresh = window_.refresh_interval();
    refresh_ = refresh > Time::zero() ? refresh : usual_refresh;
}

// How each pass without a command moves l: one on, one back, or none when stopped.
int Kavrel::run_step() const
{
    if (n != 0 && m == 0)
        return 1;
    return m == 1 ? -1 : 0;
}

// The model time the next picture is due: the picture held back for the display at
// its next refresh, else the frame the next pass moves to (at that pass, or at the
// next refresh when passes come faster), or never while nothing moves.
Time Kavrel::next_picture_time()
{
    if (current_picture().get() != on_screen_)
        return shown_at_ + refresh_;
    if (run_step() == 0)
        return never;
    return std::max(due_, shown_at_ + refresh_);
}

// Runs `passes` passes without an event in closed form: each moves l as the pass's
// run step does and lasts `length`; an hour of them costs no more than one.
void Kavrel::skip_passes(Time::rep passes, Time length)
{
    const int step = run_step();
    const double moves = static_cast<double>(passes % frame_count) * (step < 0 ? frame_count - 1 : step);
    l = std::fmod(l + moves, frame_count);
    due_ += length * passes;
}

// Sleeps until `until`, the end of a count: the window's sleep ends within
// microseconds of it. A wake-up that still overruns shortens the next count.
void Kavrel::wait_exactly(Time until)
{
    window_.sleep_until(until);
    slip_behind(until);
}

// A wake-up far behind `target` is not made up: the model's time moves on by the
// excess, so the player goes on from the frame it was at.
void Kavrel::slip_behind(Time target)
{
    const Time behind = window_.now() - target - most_made_up;
    if (behind > Time::zero())
        due_ += behind;
}

} // namespace kavrel
