#include "sway.h"

#include "compositor_files.h"
#include "wait.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kavrel::e2e {

namespace fs = std::filesystem;

namespace {

// The JSON without its white space, so that fields can be found by their plain text.
std::string squeezed(const std::string& json)
{
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '"' && (i == 0 || json[i - 1] != '\\'))
            in_string = !in_string;
        if (in_string || !std::isspace(static_cast<unsigned char>(c)))
            out += c;
    }
    return out;
}

std::optional<LayoutRect> rect_at(const std::string& json, std::size_t at)
{
    LayoutRect rect;
    if (at == std::string::npos ||
        std::sscanf(json.c_str() + at, "\"rect\":{\"x\":%d,\"y\":%d,\"width\":%d,\"height\":%d", &rect.x, &rect.y,
                    &rect.width, &rect.height) != 4)
        return std::nullopt;
    return rect;
}

} // namespace

Sway::Sway(double scale, const std::vector<double>& beside, OutputSize size)
{
    // As root, the compositor runs as nobody; as any other user, as that user.
    const CompositorFolders folders = compositor_folders("sway");
    const passwd* nobody = folders.user;
    const std::string& home = folders.home;
    folder_ = RemovedFolder(folders.scratch);
    scratch_ = folders.scratch;
    runtime_ = folders.runtime;

    const std::string config = scratch_ + "/config";
    std::ofstream(config) << "xwayland disable\n"
                             "default_border none\n"
                             "default_floating_border none\n"
                             // the pointer's image out of the screenshots once it rests
                             "seat * hide_cursor 100\n"
                             // room for the window at scale 2 too
                             "output * mode --custom "
                          << size.width << "x" << size.height << " scale " << scale << "\n";
    // The outputs beside the first, each where the one before it ends in the layout
    // (its logical width is its device width over its scale, cut to a whole pixel).
    // Every output has its place given: one without would be placed after them all.
    if (!beside.empty()) {
        std::ofstream out(config, std::ios::app);
        out << "output HEADLESS-1 pos 0 0\n";
        int left = static_cast<int>(size.width / scale);
        for (std::size_t i = 0; i < beside.size(); ++i) {
            out << "output HEADLESS-" << i + 2 << " scale " << beside[i] << " pos " << left << " 0\n";
            left += static_cast<int>(size.width / beside[i]);
        }
    }

    std::vector<std::string> argv{"sway", "--config", config};
    std::string program = "/usr/bin/sway";
    if (nobody) {
        argv.insert(argv.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"});
        argv[5] = program;
        program = "/usr/bin/setpriv";
    }
    sway_.emplace(program, argv, "",
                  Environment{{"HOME", home},
                              {"XDG_RUNTIME_DIR", runtime_},
                              {"WLR_BACKENDS", "headless"},
                              {"WLR_HEADLESS_OUTPUTS", std::to_string(1 + beside.size())},
                              {"WLR_RENDERER", "pixman"},
                              {"WLR_LIBINPUT_NO_DEVICES", "1"}},
                  scratch_ + "/sway.log");

    // Ready once its socket and its IPC socket are there and it answers.
    const bool ready = wait_until(std::chrono::seconds(20), [&] {
        if (!sway_->running())
            return false;
        for (const auto& entry : fs::directory_iterator(runtime_)) {
            const std::string name = entry.path().filename();
            if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos)
                socket_ = name;
        }
        return !socket_.empty() && message({"-t", "get_version"}).find("1.") != std::string::npos;
    });
    if (!ready) {
        const std::string log = read_file(scratch_ + "/sway.log");
        end();
        throw std::runtime_error("sway did not start: " + log);
    }
}

Sway::~Sway() { end(); }

void Sway::end() { sway_.reset(); }

pid_t Sway::pid() const { return sway_ ? sway_->pid() : -1; } // setpriv runs it in its own place

Environment Sway::client_environment() const
{
    return {{"WAYLAND_DISPLAY", socket_}, {"XDG_RUNTIME_DIR", runtime_}};
}

std::string Sway::message(const std::vector<std::string>& arguments)
{
    std::string socket;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(runtime_, error))
        if (entry.path().filename().string().rfind("sway-ipc.", 0) == 0)
            socket = entry.path();
    if (socket.empty())
        return "";
    std::vector<std::string> argv{"swaymsg", "--raw", "--socket", socket};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::string log = scratch_ + "/swaymsg.out";
    {
        ChildProcess swaymsg("/usr/bin/swaymsg", argv, "", client_environment(), log);
        swaymsg.wait_for_end(std::chrono::seconds(10));
    }
    return read_file(log);
}

std::optional<TreeWindow> Sway::player_window()
{
    const std::string tree = squeezed(message({"-t", "get_tree"}));
    const std::size_t app = tree.find("\"app_id\":\"kavrel\"");
    if (app == std::string::npos)
        return std::nullopt;
    // A window's own fields come before its app_id, its "rect" last among the rects
    // (the others are "deco_rect" and "window_rect").
    const std::size_t type_at = tree.rfind("\"type\":\"", app);
    const std::optional<LayoutRect> rect = rect_at(tree, tree.rfind("\"rect\":{", app));
    if (type_at == std::string::npos || !rect)
        return std::nullopt;
    const std::size_t start = type_at + 8;
    return TreeWindow{tree.substr(start, tree.find('"', start) - start), *rect};
}

LayoutRect Sway::layout()
{
    const std::string tree = squeezed(message({"-t", "get_tree"}));
    return rect_at(tree, tree.find("\"rect\":{")).value_or(LayoutRect{});
}

std::optional<Image> Sway::grab(const LayoutRect& area)
{
    const std::string file = scratch_ + "/shot" + std::to_string(shots_++ % 2) + ".ppm";
    const std::string geometry = std::to_string(area.x) + "," + std::to_string(area.y) + " " +
                                 std::to_string(area.width) + "x" + std::to_string(area.height);
    {
        ChildProcess grim("/usr/bin/grim", {"grim", "-t", "ppm", "-g", geometry, file}, "", client_environment(),
                          scratch_ + "/grim.log");
        if (grim.wait_for_end(std::chrono::seconds(10)) != "exit status 0")
            return std::nullopt;
    }
    // A binary PPM: "P6 width height 255" and then the pixels, RGB.
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int maximum = 0;
    Image image;
    if (!(in >> magic >> image.width >> image.height >> maximum) || magic != "P6" || maximum != 255)
        return std::nullopt;
    in.get();
    std::vector<unsigned char> bytes(static_cast<std::size_t>(image.width * image.height * 3));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return std::nullopt;
    image.pixels.resize(bytes.size() / 3);
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = std::uint32_t{bytes[3 * i]} << 16 | std::uint32_t{bytes[3 * i + 1]} << 8 | bytes[3 * i + 2];
    return image;
}

} // namespace kavrel::e2e
