// Start-up, the playback loop and its pacing count.
#include "kavrel.h"

#include <algorithm>
#include <cmath>
#include <optional>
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

    // The first pass follows the last start-up pump at once.
    due_ = window_.now();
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
    // Frame 0 holds no later picture back: the first pass shows its frame at once.
    show(0, Time::min());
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

    // The pass begins at the end of the one before; its picture shows now, unless the
    // display has shown one too recently to show another (then at its next refresh).
    if (current_picture().get() != on_screen_ && due_ >= shown_at_ + refresh_)
        show(current_slot(), due_);
    FrameDelay();
}

// Counts from 0 up to k inclusive, then pumps once: the pump runs when the pass's own
// time and k + 1 steps of 40 ns have passed since the pass began. A negative k counts
// nothing; a fractional one counts its whole part plus one.
//
// The passes that follow without an event all run as this one does, so those that
// would show nothing new need not be performed: while no event comes, the player
// sleeps until the next picture the display can show, works out where the model then
// is, and shows that. An event is dispatched at the end of the count the model had
// running when it came, with whatever else came before that end. A loop that runs
// behind its pictures pumps at the end of the pass of each one it shows.
void Kavrel::FrameDelay()
{
    const Time length = pass_length(k);
    due_ += length;
    std::optional<Time> woken; // when an event ended the wait: the model's frame is from then
    for (;;) {
        const Time picture = next_picture_time();
        if (picture < due_) {
            // A picture held back for the display comes within this pass, also in the
            // pass an event ended the wait in: its frame is the model's until the pump,
            // from the time the event came (a wait may say so only after its own time).
            const Time at = std::max(picture, woken.value_or(picture));
            if (at >= due_)
                break;
            window_.sleep_until(at);
            show(current_slot(), at);
            continue;
        }
        if (picture == due_ || woken)
            break; // the next pass shows its picture as it begins
        // The passes until `picture` show nothing new: an event, or that time, ends the wait.
        // A wait that begins past its time finds the loop behind its pictures (each one
        // costs more than a refresh): the picture it shows then ends the pass, so the pump
        // still runs once a picture, however far behind the loop stays.
        const bool behind = picture != never && window_.now() >= picture;
        const bool event = window_.wait_for_event(picture);
        if (picture == never) {
            if (!event)
                continue;
        } else {
            slip_behind(picture);
        }
        const Time now = window_.now();
        if (event) {
            if (now > due_)
                skip_passes((now - due_ + length - 1ns) / length, length);
            woken = now;
            continue;
        }
        const Time at = std::max(now, picture);
        skip_passes((at - due_) / length + 1, length);
        show(current_slot(), at);
        if (behind)
            break;
    }
    wait_exactly(due_);
    window_.pump();
}

} // namespace kavrel
