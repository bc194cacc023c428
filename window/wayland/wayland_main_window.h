// The main window `Kavrel` as a Wayland client of our own: an xdg-shell toplevel whose
// surface is the display surface `Picture1`, the frames the compositor's
// shared-memory buffers at the output's scale (frames.h), keys through xkbcommon
// (keyboard.h), the pointer's shape from the cursor theme, a title bar drawn by the
// compositor (xdg-decoration) or, where it draws none, by libdecor. No toolkit's video
// is started: no GL, EGL or driver is loaded. Every wait on the compositor has a
// deadline (connection.h).
#pragma once

#include "kavrel.h"

#include <memory>
#include <span>
#include <stdexcept>

namespace kavrel {

// The compositor could not be used before the window showed its first frame: gone,
// silent, without a seat, or drawing no title bar where X11 would have one. The
// caller runs on X11 where it can, and otherwise reports the note.
struct CompositorUnusable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class WaylandMainWindow final : public Window {
public:
    // Connects, creates and shows the window with the 24 frames decoded from
    // `frame_files`. `x11_there`: a compositor that cannot give the window a title
    // bar is passed over for X11. Throws CompositorUnusable as above, and as
    // MainWindow does on any other failure.
    WaylandMainWindow(std::span<const std::span<const unsigned char>> frame_files, bool x11_there);
    ~WaylandMainWindow();

    // Activates `form` as the window has shown, which starts its playback. Throws
    // CompositorUnusable where the compositor went before the first frame showed.
    [[noreturn]] void run(Kavrel& form);

    PictureHandle holder_picture(int holder) override;
    void set_picture(PictureHandle picture) override;
    void record_picture(int frame, Time at) override;
    void pump() override;
    [[noreturn]] void clear_and_end() override;
    Time now() override;
    void sleep_until(Time until) override;
    bool wait_for_event(Time until) override;
    Time refresh_interval() override;

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace kavrel
