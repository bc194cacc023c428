// A private headless Wayland compositor for one test: sway with wlroots' headless
// backend and pixman renderer, no input devices of its own, in a scratch folder that
// holds its home and runtime folder and goes with it. Compositors refuse to run as
// root, so under root it runs as the user nobody; its clients (the player, the
// screenshot tool) may still run as root.
#pragma once

#include "child_process.h"
#include "compositor_files.h"
#include "x_session.h"

#include <optional>
#include <string>
#include <vector>

namespace kavrel::e2e {

// A rectangle in the compositor's layout, in logical pixels.
struct LayoutRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The player's window as the compositor's tree has it.
// An output's mode, in device pixels.
struct OutputSize {
    int width = 1600, height = 1200;
};

struct TreeWindow {
    std::string type;  // "floating_con" for a floating window, "con" for a tiled one
    LayoutRect rect;   // where it lies, without decorations (the tests' sway draws none)
};

class Sway {
public:
    // Returns once the compositor accepts clients; `scale` is its first output's scale,
    // whole or fractional. Each of `beside` is the scale of a further output, side by
    // side to the right of the one before at the top of the layout: HEADLESS-2,
    // HEADLESS-3 and on. Every output has `size` device pixels.
    explicit Sway(double scale = 1, const std::vector<double>& beside = {}, OutputSize size = {});
    ~Sway(); // ends the compositor, then removes the scratch folder

    Sway(const Sway&) = delete;
    Sway& operator=(const Sway&) = delete;

    // What a client needs to find the compositor, for ChildProcess's environment.
    Environment client_environment() const;
    const std::string& scratch() const { return scratch_; }

    // Runs swaymsg with `arguments` and returns what it printed.
    std::string message(const std::vector<std::string>& arguments);
    // The player's window (app_id kavrel), once the compositor has mapped it.
    std::optional<TreeWindow> player_window();
    LayoutRect layout(); // the whole layout: the outputs at their logical sizes

    // A screenshot of `area` in device pixels (scale x scale of them to a logical pixel,
    // at the largest scale of the outputs it lies on).
    std::optional<Image> grab(const LayoutRect& area);

    void end(); // ends the compositor now, as a crash would
    pid_t pid() const; // the compositor's own process

private:
    RemovedFolder folder_; // the scratch folder, gone after the compositor
    std::string scratch_;
    std::string runtime_;
    std::string socket_; // WAYLAND_DISPLAY
    std::optional<ChildProcess> sway_;
    int shots_ = 0;
};

} // namespace kavrel::e2e
