// One client connection to the test's X server: finds the player's window, reads its
// pixels and fakes the viewer's keys and mouse with XTEST. Coordinates are in the
// window's client area unless said otherwise. Xlib's own header stays in the .cpp:
// its macros (None, Bool, Status) break GoogleTest's.
#pragma once

#include <X11/keysym.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

struct _XDisplay; // Xlib's Display

namespace kavrel::e2e {

// Pixels as 0xRRGGBB, row by row.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

using WindowId = unsigned long; // an X window
using KeySym = unsigned long;   // an XK_ key symbol

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Size& size)
    {
        return out << size.width << " x " << size.height;
    }
};

// The window's WM_NORMAL_HINTS limits; unset ones stay empty.
struct SizeLimits {
    std::optional<Size> min;
    std::optional<Size> max;
};

// The key code that types `key` on `display`, and whether it needs Shift (the
// key's second level). Throws when no key types it.
struct KeyStroke {
    unsigned char code = 0; // an X KeyCode
    bool shift = false;
};
KeyStroke find_key(::_XDisplay* display, KeySym key);

class XSession {
public:
    explicit XSession(const std::string& display); // throws if it cannot connect
    ~XSession();

    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // The client window whose caption starts with `caption_start`, or 0: a child of
    // the root, or deeper in the tree where a window manager has reparented it.
    WindowId find_window(const std::string& caption_start);

    std::string caption(WindowId window);      // WM_NAME
    std::string utf8_caption(WindowId window); // _NET_WM_NAME
    SizeLimits size_limits(WindowId window);
    Size size(WindowId window);
    bool has_focus(WindowId window);
    bool pointer_root_focus(); // keys go to whichever window the pointer is over
    bool window_manager_runs();

    // A plain mapped top-level window of our own, such as a terminal would be.
    WindowId make_window(const std::string& caption, int x, int y, int width, int height);
    void map_window(WindowId window);
    bool managed(WindowId window); // a window manager has taken it on (WM_STATE is set)
    std::optional<long> cardinal(WindowId window, const std::string& property); // a CARDINAL property

    // The pixels of a rectangle of the window, or nothing while the window is not
    // shown (or no longer exists). Any true-colour depth is read as 0xRRGGBB, the
    // low bits filled, so a 16-bit screen gives close rather than equal colours.
    std::optional<Image> grab(WindowId window, int x, int y, int width, int height);

    // How many times over `span` the X server drew at least `area` pixels of the window
    // in one request: the pictures that reached it, each one a single drawing.
    int count_drawings(WindowId window, Size area, std::chrono::milliseconds span);

    void type(KeySym key); // press and release, with Shift when the key needs it
    void type_together(std::initializer_list<KeySym> keys); // the same, all in one flush
    void move_pointer(WindowId window, int x, int y);
    // Moves the pointer back and forth between (x, y0) and (x, y1) of the window, each
    // move as soon as the X server has taken the last, for `span`; the number of moves.
    long shake_pointer(WindowId window, int x, int y0, int y1, std::chrono::milliseconds span);
    void park_pointer();   // in the screen's far corner, away from every window
    void click();          // left button
    void double_click();
    void request_close(WindowId window); // what a window manager's close button sends

    // Makes the X server send `window` an Expose for all of it, as a window that covered
    // it and goes away does: a window of `colour` is put over it and taken away again.
    void cover_and_uncover(WindowId window, std::uint32_t colour);

    // Replaces the X resource database (the root window's RESOURCE_MANAGER), as a
    // desktop sets it at login, e.g. "Xft.dpi:\t192\n".
    void set_resources(const std::string& resources);

private:
    ::_XDisplay* display_ = nullptr;
};

// Watches the X server, from its own connection, for top-level windows created and
// mapped from now on: a program's window that came and went while it ran still counts.
class WindowWatch {
public:
    explicit WindowWatch(const std::string& display); // throws if it cannot connect
    ~WindowWatch();

    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;

    bool saw_window_created(); // since the watch began
    bool saw_window_mapped();

private:
    void take_events();

    ::_XDisplay* display_ = nullptr;
    bool created_ = false;
    bool mapped_ = false;
};

} // namespace kavrel::e2e
