#include "mutter.h"

#include "compositor_files.h"
#include "wait.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace kavrel::e2e {

namespace fs = std::filesystem;

namespace {

constexpr auto patience = std::chrono::seconds(30);

} // namespace

Mutter::Mutter(const MutterMonitor& monitor) : monitor_(monitor)
{
    const CompositorFolders folders = compositor_folders("mutter");
    const passwd* nobody = folders.user;
    const std::string& home = folders.home;
    folder_ = RemovedFolder(folders.scratch);
    scratch_ = folders.scratch;
    runtime_ = folders.runtime;
    // As nobody where the tests run as root: the compositor, and its bus's clients.
    const auto as_user = [&](std::vector<std::string> argv) {
        if (nobody)
            argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"});
        return argv;
    };
    const Environment environment{{"HOME", home}, {"XDG_RUNTIME_DIR", runtime_}};

    // Inside the session bus: its address where the tests can read it, then the rest.
    // WirePlumber, which links the cast's stream to its reader, gives up at once when
    // PipeWire's socket is not there yet (then no picture of the cast ever comes):
    // it starts once the socket is there.
    const std::string script = scratch_ + "/session.sh";
    std::ofstream(script) << "echo \"$DBUS_SESSION_BUS_ADDRESS\" > \"$XDG_RUNTIME_DIR/bus\"\n"
                             "pipewire &\n"
                             "while [ ! -S \"$XDG_RUNTIME_DIR/pipewire-0\" ]; do sleep 0.02; done\n"
                             "wireplumber &\n"
                             "exec mutter --headless --wayland --no-x11 --virtual-monitor "
                          << monitor_.width << 'x' << monitor_.height << " --wayland-display=wayland-kavrel\n";
    chmod(script.c_str(), 0755);
    std::vector<std::string> argv = as_user({"/usr/bin/dbus-run-session", "--", "/bin/sh", script});
    session_.emplace(argv[0], argv, "", environment, scratch_ + "/mutter.log");
    const bool up = wait_until(patience, [&] {
        return session_->running() && fs::exists(runtime_ + "/wayland-kavrel") && fs::exists(runtime_ + "/bus") &&
               (bus_ = read_file(runtime_ + "/bus"), bus_.find("unix:") == 0);
    });
    if (!up) {
        const std::string log = read_file(scratch_ + "/mutter.log");
        end();
        throw std::runtime_error("mutter did not start: " + log);
    }
    bus_.erase(bus_.find_last_not_of('\n') + 1);

    const std::string fifo = scratch_ + "/input";
    if (mkfifo(fifo.c_str(), 0644) != 0)
        throw std::runtime_error("cannot make the input pipe");
    // A copy in the scratch folder, which nobody passes through: the build tree may lie
    // where only its owner may enter (a checkout in a folder of mktemp -d's).
    const std::string remote = scratch_ + "/mutter_remote";
    fs::copy_file(KAVREL_MUTTER_REMOTE, remote);
    fs::permissions(remote, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    argv = as_user({"/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + bus_, remote});
    if (monitor_.scale != 1) {
        std::ostringstream scale;
        scale << monitor_.scale;
        argv.push_back(scale.str()); // set before the cast starts, which then has the new layout
    }
    remote_.emplace(argv[0], argv, "", environment, scratch_ + "/remote.log", fifo);
    input_ = open(fifo.c_str(), O_WRONLY);
    std::string node;
    const bool cast = wait_until(patience, [&] {
        const std::string log = read_file(scratch_ + "/remote.log");
        if (log.rfind("node ", 0) == 0)
            node = log.substr(5, log.find('\n') - 5);
        return !node.empty() || !remote_->running();
    });
    if (!cast || node.empty())
        throw std::runtime_error("no screen cast: " + read_file(scratch_ + "/remote.log"));

    // Every new picture of the monitor to a file of its own, the last few kept.
    argv = as_user({"/usr/bin/gst-launch-1.0", "-q", "pipewiresrc", "path=" + node, "!", "videoconvert", "!",
                    "video/x-raw,format=RGB", "!", "multifilesink", "location=" + runtime_ + "/shot%06d.rgb",
                    "max-files=4"});
    cast_.emplace(argv[0], argv, "", environment, scratch_ + "/cast.log");
}

Mutter::~Mutter() { end(); }

void Mutter::end()
{
    cast_.reset();
    if (input_ >= 0)
        close(input_), input_ = -1;
    remote_.reset();
    session_.reset();
}

Environment Mutter::client_environment() const
{
    return {{"WAYLAND_DISPLAY", "wayland-kavrel"}, {"XDG_RUNTIME_DIR", runtime_}};
}

void Mutter::send(const std::string& command)
{
    const std::string line = command + "\n";
    if (input_ < 0 || write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("mutter_remote took no command");
    ++answers_;
    if (!wait_until(patience, [&] { return lines_in(scratch_ + "/remote.log", "ok") >= answers_; }))
        throw std::runtime_error("mutter_remote did not do: " + command + ": " + read_file(scratch_ + "/remote.log"));
}

std::optional<Mutter::Shot> Mutter::shot_after(long after)
{
    const int width = monitor_.width, height = monitor_.height;
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
    // The newest file may still be being written, or gone: the newest whole one.
    std::vector<std::pair<long, std::string>> shots;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(runtime_, error)) {
        const std::string name = entry.path().filename();
        long index = -1;
        if (std::sscanf(name.c_str(), "shot%ld.rgb", &index) == 1 && index > after)
            shots.emplace_back(index, entry.path());
    }
    std::sort(shots.rbegin(), shots.rend());
    for (const auto& [index, shot] : shots) {
        const std::string pixels = read_file(shot);
        if (pixels.size() != bytes)
            continue;
        Shot read{index, Image{width, height, {}}};
        read.image.pixels.resize(bytes / 3);
        for (std::size_t i = 0; i < read.image.pixels.size(); ++i)
            read.image.pixels[i] = std::uint32_t{static_cast<unsigned char>(pixels[3 * i])} << 16 |
                                   std::uint32_t{static_cast<unsigned char>(pixels[3 * i + 1])} << 8 |
                                   static_cast<unsigned char>(pixels[3 * i + 2]);
        return read;
    }
    return std::nullopt;
}

} // namespace kavrel::e2e
