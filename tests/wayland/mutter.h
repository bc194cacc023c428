// GNOME's compositor for one test: mutter, headless with one virtual monitor, in a
// session bus of its own with PipeWire and WirePlumber beside it, as the user nobody
// under root like sway. Input goes in through mutter's RemoteDesktop interface and
// pictures come out through its ScreenCast (mutter_remote, and GStreamer's PipeWire
// source writing each new picture of the monitor to a file). Everything it starts
// runs in process groups of the tests' own and ends with it.
#pragma once

#include "child_process.h"
#include "compositor_files.h"
#include "x_session.h"

#include <optional>
#include <string>

namespace kavrel::e2e {

// The virtual monitor: its mode, and its scale in mutter's layout (mutter offers 2
// from about 1920 x 1080 up; 1024 x 768 has 1 alone).
struct MutterMonitor {
    int width = 1024, height = 768;
    double scale = 1;
};

class Mutter {
public:
    // Returns once the compositor takes clients, the monitor has its scale and the cast runs.
    explicit Mutter(const MutterMonitor& monitor = {});
    const MutterMonitor& monitor() const { return monitor_; }
    ~Mutter();
    Mutter(const Mutter&) = delete;
    Mutter& operator=(const Mutter&) = delete;

    Environment client_environment() const;
    const std::string& scratch() const { return scratch_; }

    // A picture of the monitor, the `index`th the cast delivered (mutter casts one on
    // every change, in the order it composed them).
    struct Shot {
        long index;
        Image image;
    };
    // The newest whole picture delivered after the one numbered `after` (-1 for any),
    // or none while no newer one has come.
    std::optional<Shot> shot_after(long after);
    // One command of mutter_remote: "key CODE", "move X Y" (monitor pixels), "click".
    void send(const std::string& command);

    void end(); // ends the compositor and its session now, as a crash would

private:
    MutterMonitor monitor_;
    RemovedFolder folder_; // the scratch folder, gone after the processes
    std::string scratch_, runtime_, bus_;
    std::optional<ChildProcess> session_, remote_, cast_;
    int input_ = -1;
    int answers_ = 0;
};

} // namespace kavrel::e2e
