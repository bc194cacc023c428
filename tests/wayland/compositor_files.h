// What the Wayland tests' headless compositors (sway, mutter, weston) share: a scratch
// folder with the private home and runtime folders of the user the compositor runs as,
// and the reading of the logs they and their helpers write.
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

namespace kavrel::e2e {

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// How many lines of `file` are exactly `line`.
inline int lines_in(const std::string& file, const std::string& line)
{
    std::ifstream in(file);
    int count = 0;
    for (std::string read; std::getline(in, read);)
        count += read == line;
    return count;
}

// The graphics libraries among the files a process maps (its /proc/PID/maps): Mesa's
// LLVM, EGL and GL in any of their forms, its drivers and Vulkan's. A client that
// hands the compositor shared memory needs none of them. Each found, with a blank
// after it; empty where none is.
inline std::string graphics_libraries_in(const std::string& maps)
{
    std::string found;
    for (const char* library : {"libLLVM", "libEGL", "libGL", "_dri.so", "libgallium", "libvulkan"})
        if (maps.find(library) != std::string::npos)
            found += std::string(library) + " ";
    return found;
}

// Whether a Wayland client's log (WAYLAND_DEBUG=client) shows the compositor giving
// it the keyboard's focus: "wl_keyboard@N.enter(...)". Keys sent before it go nowhere.
inline bool keyboard_entered(const std::string& log)
{
    for (std::size_t at = log.find("wl_keyboard@"); at != std::string::npos; at = log.find("wl_keyboard@", at + 1)) {
        const std::size_t end = log.find_first_not_of("0123456789", at + 12);
        if (end != std::string::npos && log.compare(end, 7, ".enter(") == 0)
            return true;
    }
    return false;
}

// Whether a Wayland client's log, from `from` on, shows the pointer arriving at (x, y)
// of a surface of it: "wl_pointer@N.motion(time, X, Y)" or "wl_pointer@N.enter(serial,
// surface, X, Y)", each of X and Y a whole number with a fraction of zeros. The client
// logs an event as it takes it.
inline bool pointer_arrived(const std::string& log, std::size_t from, int x, int y)
{
    // The length of a number "n.000..." at `at`, or 0.
    const auto whole = [&](std::size_t at, int n) -> std::size_t {
        const std::string digits = std::to_string(n) + ".";
        if (log.compare(at, digits.size(), digits) != 0)
            return 0;
        const std::size_t end = log.find_first_not_of('0', at + digits.size());
        return end == std::string::npos ? 0 : end - at;
    };
    for (std::size_t at = log.find("wl_pointer@", from); at != std::string::npos; at = log.find("wl_pointer@", at + 1)) {
        const std::size_t close = log.find(')', at), comma = log.rfind(", ", close);
        const std::size_t before = comma == std::string::npos ? comma : log.rfind(", ", comma - 1);
        if (close == std::string::npos || before == std::string::npos || before < at)
            continue;
        const std::size_t first = whole(before + 2, x), second = whole(comma + 2, y);
        if (first > 0 && before + 2 + first == comma && second > 0 && comma + 2 + second == close)
            return true;
    }
    return false;
}

// A folder removed with all it holds when this goes. A compositor holds its scratch
// folder so, declared before its processes: the folder outlives them, and goes also
// where the compositor's start failed (its constructor threw, so no destructor ran).
class RemovedFolder {
public:
    RemovedFolder() = default;
    explicit RemovedFolder(std::string path) : path_(std::move(path)) {}
    ~RemovedFolder()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    RemovedFolder(const RemovedFolder&) = delete;
    RemovedFolder& operator=(const RemovedFolder&) = delete;
    RemovedFolder& operator=(RemovedFolder&& other) noexcept
    {
        std::swap(path_, other.path_);
        return *this;
    }

private:
    std::string path_;
};

struct CompositorFolders {
    std::string scratch; // the test's own, removed with the compositor
    std::string home;    // the compositor user's, private to it
    std::string runtime; // its XDG_RUNTIME_DIR, private to it as a runtime folder must be
    const passwd* user;  // nobody where the tests run as root (a compositor refuses root), else none
};

// A scratch folder kavrel-NAME-XXXXXX in the test's temporary folder (TMPDIR where it
// is set), with the home and runtime folders of the compositor's user inside.
inline CompositorFolders compositor_folders(const std::string& name)
{
    std::string folder = (std::filesystem::temp_directory_path() / ("kavrel-" + name + "-XXXXXX")).string();
    if (!mkdtemp(folder.data()))
        throw std::runtime_error("cannot make a scratch folder");
    chmod(folder.c_str(), 0711); // the compositor's user passes through to its own folders
    const passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
    if (geteuid() == 0 && !nobody)
        throw std::runtime_error("no user nobody to run the compositor as");
    CompositorFolders folders{folder, folder + "/home", folder + "/runtime", nobody};
    for (const std::string& path : {folders.home, folders.runtime})
        if (mkdir(path.c_str(), 0700) != 0 || (nobody && chown(path.c_str(), nobody->pw_uid, nobody->pw_gid) != 0))
            throw std::runtime_error("cannot make " + path);
    return folders;
}

} // namespace kavrel::e2e
