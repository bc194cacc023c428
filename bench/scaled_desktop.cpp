// The root window's RESOURCE_MANAGER property, where X11 desktops publish Xft.dpi.
#include "scaled_desktop.h"

#include <X11/Xatom.h>

#include <sstream>
#include <stdexcept>

namespace bench {

namespace {

// The window at `scale` is the 512 x 384 client that many times larger.
constexpr int client_width = 512;
constexpr int client_height = 384;

// Reads at most 1 << 20 32-bit units of the property; returns nullopt when it is missing, not of
// type STRING, or the read fails, freeing any data Xlib returned first.
std::optional<std::string> read_resources(::Display* display)
{
    ::Atom type = 0;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, 0, 1 << 20, False, XA_STRING,
                           &type, &format, &items, &left, &data) != Success || type != XA_STRING || !data) {
        if (data)
            XFree(data);
        return std::nullopt;
    }
    // For 8-bit STRING data, `items` is the byte count, so the string takes exactly that many
    // bytes.
    std::string resources(reinterpret_cast<const char*>(data), items);
    XFree(data);
    return resources;
}

// `resources` without its Xft.dpi line, and the one for `dpi` added.
std::string with_dpi(const std::string& resources, int dpi)
{
    std::istringstream lines(resources);
    std::string kept, line;
    while (std::getline(lines, line)) {
        // rfind at position 0 is a prefix test, so every Xft.dpi line goes, duplicates included;
        // e.g. "Xft.dpi:\t96\nXcursor.size: 24" at dpi 192 becomes "Xcursor.size:
        // 24\nXft.dpi:\t192\n".
        if (line.rfind("Xft.dpi:", 0) != 0)
            kept += line + '\n';
    }
    return kept + "Xft.dpi:\t" + std::to_string(dpi) + '\n';
}

} // namespace

ScaledDesktop::ScaledDesktop(int scale) : display_(XOpenDisplay(nullptr))
{
    if (!display_)
        throw std::runtime_error("no display; run through scripts/bench.sh");
    const int screen = DefaultScreen(display_);
    // At scale 8 the screen must be at least 4096 x 3072.
    if (DisplayWidth(display_, screen) < client_width * scale ||
        DisplayHeight(display_, screen) < client_height * scale) {
        // The destructor does not run when the constructor throws, so the display is closed here.
        XCloseDisplay(display_);
        throw std::runtime_error("the screen is smaller than the window at scale " + std::to_string(scale));
    }
    // Saved before the change so the destructor can restore it; when there was no property,
    // value_or("") makes the new one hold only the Xft.dpi line, and the destructor deletes it
    // again.
    before_ = read_resources(display_);
    set_resources(with_dpi(before_.value_or(""), 96 * scale));
}

ScaledDesktop::~ScaledDesktop()
{
    set_resources(before_);
    XCloseDisplay(display_);
}

void ScaledDesktop::set_resources(const std::optional<std::string>& resources)
{
    const ::Window root = DefaultRootWindow(display_);
    if (resources)
        XChangeProperty(display_, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(resources->data()), static_cast<int>(resources->size()));
    else
        XDeleteProperty(display_, root, XA_RESOURCE_MANAGER);
    // XSync makes the server apply the change before returning, so a player started next reads the
    // new value.
    XSync(display_, False);
}

} // namespace bench
