// The player's record of pictures, read by the tests: which frame it set, at which
// model time, and when the window had drawn it (see window/picture_record.h). Order,
// steps and pace are judged from it; a look at the screen only has to show a frame that
// the record had there while the look was taken.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kavrel::e2e {

// A time on the record's clock. The Linux player's is the system's monotonic clock,
// the one std::chrono::steady_clock reads here.
using RecordTime = std::chrono::nanoseconds;

RecordTime monotonic_now();

struct Shown {
    int frame;
    RecordTime model; // when the player's model set it
    RecordTime real;  // when the window had drawn it
};

// How the test reads the time on a record's clock.
enum class RecordClock {
    monotonic,  // the Linux player's: the test's own monotonic clock
    clock_line, // the Windows program's: its performance counter, related to the test's
                // monotonic clock through the wall-clock time of the record's first line
};

class PictureRecord {
public:
    // A fresh record file at `path`, for a player started with KAVREL_RECORD=path.
    explicit PictureRecord(std::string path, RecordClock clock = RecordClock::monotonic);

    const std::string& path() const { return path_; }

    // Every whole picture line written so far.
    std::vector<Shown> read() const;

    // The time now on the record's clock. A record on its clock line must have that
    // line by now.
    RecordTime now() const;

    // The pictures that may be on screen at some moment from `from` to `to`: the last
    // one drawn by `from`, each drawn between, and the first drawn after `to` (the window
    // may have drawn it before the player wrote its line). Frames, in order.
    std::vector<int> on_screen_between(RecordTime from, RecordTime to) const;

    // Waits (up to `patience`) until the record holds `count` pictures, and returns them.
    std::vector<Shown> wait_for(std::size_t count, std::chrono::milliseconds patience) const;

private:
    std::string path_;
    RecordClock clock_;
    mutable std::optional<RecordTime> ahead_; // the record's clock less the monotonic one
};

// The step from each picture of `shown` to the next, -11 to 12 (frame_step).
std::vector<int> steps_of(const std::vector<Shown>& shown);

// The frames of `shown`, one a picture, for messages: "3 4 5 7".
std::string frames_of(const std::vector<Shown>& shown);

} // namespace kavrel::e2e
