// What a playing program does, judged by its record of pictures and by what the kernel
// counts of it, never by how often a busy test process can look at its window: the
// record gives the order, the steps and the model times of the pictures; each look at
// the window only has to show a frame that the record had on screen while the look was
// taken, so a program that records pictures it never shows fails.
#pragma once

#include "child_process.h"
#include "picture_record.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kavrel::e2e {

using namespace std::chrono_literals;

// Model times of the player's pace: a pass lasts 68 us of its own and 40 ns for each
// of its count's k + 1 steps: k is 1,000,000 at the start, 0 at the left edge, and
// about 2.94 million at the lower right of the picture.
inline constexpr RecordTime start_pass{40'068'040};
inline constexpr RecordTime fastest_pass{68'040};
inline constexpr RecordTime lower_right_pass{117'492'400};

// The display's refresh where it names no rate, as Xvfb does: 60 a second.
inline constexpr RecordTime refresh{1'000'000'000 / 60};

// A wake-up later than this behind the model is not made up: the model slips instead.
inline constexpr RecordTime most_made_up = 10ms;

// How long a program must lie asleep, untouched by the scheduler and with no new
// picture, to count as standing still: longer than its slowest pass (0.12 s), through
// which a program that still ran would have woken.
inline constexpr auto quiet_span = 300ms;

class Playback {
public:
    // `identify` grabs the window and says which frame it shows, -1 for none. `lag` is
    // how long after its record says a picture was drawn the screen may still show the
    // one before (Wine copies its windows to the X server a little later; the Linux
    // player writes the line once the X server has drawn it). `patience` bounds every
    // wait.
    Playback(const PictureRecord& record, const ChildProcess& program, std::function<int()> identify,
             std::chrono::milliseconds patience, RecordTime lag = {});

    // A look at the window through `identify` (the program's own by default): the frame
    // it shows, or -1 for none. A frame that the record did not have on screen while the
    // look was taken fails the test.
    int look();
    int look(const std::function<int()>& identify);

    // Marks an input about to be sent (a key, a move, a click) or a moment to judge
    // from: what follows is judged from here on.
    void mark();

    // The pictures drawn since the last mark (since the start before any), and those
    // drawn by then.
    std::vector<Shown> since_mark() const;
    std::vector<Shown> before_mark() const;

    // Waits, looking at the window meanwhile, until `done(since_mark())` holds; false
    // when the patience (`longer` where given) runs out first.
    bool wait_for(const std::function<bool(const std::vector<Shown>&)>& done,
                  std::optional<std::chrono::milliseconds> longer = std::nullopt);

    // The first `count` pictures after the last mark, once the record has them; throws
    // when it does not within the patience.
    std::vector<Shown> watch(std::size_t count);

    // Once the program has taken what came since the last mark and stands still: asleep,
    // not switched in or out for a quiet span, and with no new picture. The frame its
    // record ends on, which a look must show; throws when it does not stand still
    // within the patience.
    int wait_until_still();

    const PictureRecord& record() const { return record_; }

private:
    const PictureRecord& record_;
    const ChildProcess& program_;
    std::function<int()> identify_;
    std::chrono::milliseconds patience_;
    RecordTime lag_;
    RecordTime mark_ = RecordTime::min();
    ChildProcess::Switches mark_switches_;
};

// "3 4 5 7", for messages.
std::string frame_list(const std::vector<int>& frames);

// A record time in milliseconds, for messages.
double in_ms(RecordTime time);

// The pictures of `shown` after the first `count`: those a change of pace may still
// have come at the old one.
std::vector<Shown> after_first(const std::vector<Shown>& shown, std::size_t count);

// The model time that most often lies between two pictures of `shown`.
RecordTime usual_gap(const std::vector<Shown>& shown);

// What is wrong with `shown` as a run in `direction` (+1 forward, -1 back) at a pace of
// one frame a `pass`; empty when nothing is. Where every pass shows its picture, each
// picture is one frame on and one pass later in model time; where passes come faster
// than the display's refresh, the frames move as many frames as the model time between
// two pictures holds passes, to within one. A picture after a wake-up later than
// most_made_up may come later (the model slipped), at most one gap in two.
std::string pace_faults(const std::vector<Shown>& shown, RecordTime pass, int direction = +1);

// The pictures of `shown` that came less than a display refresh after the one before
// in model time, for messages; empty when none did.
std::string refresh_faults(const std::vector<Shown>& shown);

} // namespace kavrel::e2e
