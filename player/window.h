// The seam between the player and its window: everything the player needs of the
// platform, and nothing else. Each backend under window/ implements it; the tests
// implement it with a scripted fake that keeps a clock of its own.
#pragma once

#include <chrono>
#include <memory>

namespace kavrel {

// A decoded frame. Each backend defines it in its own pixel format; the player only
// passes handles around, so a slot of the frame table and its holder share one picture.
struct Picture;
using PictureHandle = std::shared_ptr<const Picture>;

// A time on the window's monotonic clock, from an epoch of its own.
using Time = std::chrono::nanoseconds;
inline constexpr Time never = Time::max();

class Window {
public:
    // The picture that frame holder `holder` (1 to 24) carries. Throws when it has none.
    virtual PictureHandle holder_picture(int holder) = 0;

    // Shows `picture` unscaled at the drawing area's corner, at once. Throws when the
    // surface refuses it.
    virtual void set_picture(PictureHandle picture) = 0;

    // Tells the window that the picture just set is frame `frame` (0 to 23), set at
    // model time `at`: where asked, the backend writes a line of the record of pictures.
    virtual void record_picture(int frame, Time at) = 0;

    // Dispatches the events waiting now to the player's handlers, then returns.
    virtual void pump() = 0;

    // Clears the window's own drawing and ends the program at once.
    [[noreturn]] virtual void clear_and_end() = 0;

    // The time now.
    virtual Time now() = 0;

    // Sleeps until `until`, waking within microseconds after it: the end of a count is
    // the pace. Events that come meanwhile wait for the next pump.
    virtual void sleep_until(Time until) = 0;

    // Sleeps until `until`, or until an event waits for the pump (at once if one does),
    // and says which: true for an event. With `never` only an event ends it. A wait
    // whose time has already passed still takes, without blocking, what the display
    // holds for the window before it says false: a player running behind its pictures
    // calls it only past its time, and it is then the only read between two pumps. A
    // lost display ends the run from inside it, as from inside a pump.
    //
    // The player, for its part, pumps at the end of the pass of every picture it shows
    // while it runs behind, so input is dispatched whatever a picture costs.
    virtual bool wait_for_event(Time until) = 0;

    // The time between two pictures of the display the window is on; 0 where the
    // platform does not say.
    virtual Time refresh_interval() = 0;

protected:
    ~Window() = default;
};

} // namespace kavrel
