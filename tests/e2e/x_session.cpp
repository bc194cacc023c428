/*
 * Drives one Xlib connection to a test's X server for each XSession or WindowWatch, opened in the
 * constructor and closed in the destructor. The query methods read window trees, attributes and
 * properties. The input methods fake key, button and pointer events through XTEST, then call
 * XSync, so the server has taken them before the call returns. grab turns any true-colour image
 * into 0xRRGGBB, with Channel rescaling layouts that are not 8 bits per channel. WindowWatch keeps
 * its own connection, selects root substructure events, and folds whatever has queued into flags
 * that stay set once set.
 */
#include "x_session.h"

#include "drawing_count.h"
#include "x11_window_manager.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace kavrel::e2e {

namespace {

// X errors are expected here (grabbing a window that is not mapped yet, or has gone
// with its process); the default handler would end the test process.
int ignore_error(Display*, XErrorEvent*) { return 0; }

// One colour channel of a true-colour pixel, as 8 bits: shifted down to its mask's
// lowest bit and scaled from the mask's width, so 5, 6 and 10-bit channels compare.
struct Channel {
    // shift counts the mask's zero bits below its lowest set bit, and max is the mask moved down
    // to bit 0, the channel's largest value. A 16-bit red mask of 0xF800 gives shift 11 and max
    // 31. An empty mask leaves both at 0, because the loop guard stops at once.
    explicit Channel(unsigned long bits) : mask(bits)
    {
        while (bits && !((bits >> shift) & 1))
            ++shift;
        max = bits >> shift;
    }
    std::uint32_t eight_bits(unsigned long pixel) const
    {
        // Rounds to the nearest 8-bit value. With max 31, a value of 31 gives (7905 + 15) / 31 =
        // 255 and a value of 16 gives 4095 / 31 = 132. A zero max yields 0 instead of dividing by
        // zero.
        return max ? static_cast<std::uint32_t>((((pixel & mask) >> shift) * 255 + max / 2) / max) : 0;
    }
    unsigned long mask;
    int shift = 0;
    unsigned long max = 0;
};

} // namespace

KeyStroke find_key(Display* display, KeySym key)
{
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(display, &min_code, &max_code);
    // Level 0 is tried over every key code before level 1 is tried at all, so a key that types the
    // symbol unshifted is preferred. Only group 0 is searched.
    for (int level = 0; level < 2; ++level)
        for (int code = min_code; code <= max_code; ++code)
            if (XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, level) == key)
                return {static_cast<KeyCode>(code), level == 1};
    throw std::runtime_error("no key types " + std::string(XKeysymToString(key)));
}

XSession::XSession(const std::string& display)
{
    // Xlib keeps a single error handler per process, so this one also covers every other
    // connection, WindowWatch's included.
    XSetErrorHandler(ignore_error);
    display_ = XOpenDisplay(display.c_str());
    if (!display_)
        throw std::runtime_error("cannot connect to display " + display);
    int event = 0, error = 0, major = 0, minor = 0;
    // The display is closed here because a constructor that throws never runs its destructor.
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
        XCloseDisplay(display_);
        throw std::runtime_error("the X server has no XTEST");
    }
}

XSession::~XSession() { XCloseDisplay(display_); }

WindowId XSession::find_window(const std::string& caption_start)
{
    // Depth-first walk with an explicit stack. A window whose XQueryTree fails, for example
    // because it has gone meanwhile, is skipped. The root is never matched. The first match in
    // this order is returned, and pop_back makes that the last child listed first.
    std::vector<::Window> pending{DefaultRootWindow(display_)};
    while (!pending.empty()) {
        const ::Window window = pending.back();
        pending.pop_back();
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, window, &root, &parent, &children, &count))
            continue;
        for (unsigned i = 0; i < count; ++i)
            pending.push_back(children[i]);
        if (children)
            XFree(children);
        if (window != DefaultRootWindow(display_) && caption(window).starts_with(caption_start))
            return window;
    }
    return 0;
}

std::string XSession::caption(WindowId window)
{
    char* name = nullptr;
    // A window without WM_NAME gives an empty string.
    if (!XFetchName(display_, window, &name) || !name)
        return {};
    std::string result(name);
    XFree(name);
    return result;
}

std::string XSession::utf8_caption(WindowId window)
{
    const Atom net_wm_name = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long length = 0, remaining = 0;
    unsigned char* data = nullptr;
    // Reads at most 1024 32-bit units of the property, so longer titles are cut off. Since the
    // property is 8-bit, length is the byte count.
    if (XGetWindowProperty(display_, window, net_wm_name, 0, 1024, False, utf8, &type, &format,
                           &length, &remaining, &data) != Success || !data)
        return {};
    std::string result(reinterpret_cast<char*>(data), length);
    XFree(data);
    return result;
}

SizeLimits XSession::size_limits(WindowId window)
{
    XSizeHints hints{};
    long supplied = 0;
    SizeLimits limits;
    // The hints start zero-filled, and each limit is taken only when its flag is set. When the
    // window has no hints, both limits stay empty.
    if (!XGetWMNormalHints(display_, window, &hints, &supplied))
        return limits;
    if (hints.flags & PMinSize)
        limits.min = Size{hints.min_width, hints.min_height};
    if (hints.flags & PMaxSize)
        limits.max = Size{hints.max_width, hints.max_height};
    return limits;
}

Size XSession::size(WindowId window)
{
    XWindowAttributes attributes{};
    // The status is ignored: for a window that is gone, the zeroed attributes give 0 x 0.
    XGetWindowAttributes(display_, window, &attributes);
    return {attributes.width, attributes.height};
}

bool XSession::has_focus(WindowId window)
{
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus == window;
}

// PointerRoot is a focus value, not a window, so comparing it through has_focus detects focus that
// follows the pointer.
bool XSession::pointer_root_focus() { return has_focus(PointerRoot); }


bool XSession::window_manager_runs() { return kavrel::window_manager_runs(display_); }

WindowId XSession::make_window(const std::string& caption, int x, int y, int width, int height)
{
    const int screen = DefaultScreen(display_);
    const ::Window window =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, BlackPixel(display_, screen), WhitePixel(display_, screen));
    XStoreName(display_, window, caption.c_str());
    XWMHints wm_hints{};
    // InputHint with input True lets a window manager hand this window the keyboard focus.
    wm_hints.flags = InputHint;
    wm_hints.input = True; // takes the keyboard focus when given it
    XSetWMHints(display_, window, &wm_hints);
    XSizeHints hints{};
    hints.flags = USPosition | USSize; // placed where asked, as a user's terminal would be
    hints.x = x;
    hints.y = y;
    hints.width = width;
    hints.height = height;
    XSetWMNormalHints(display_, window, &hints);
    // map_window syncs, so the window exists and is mapped on the server before its id is
    // returned.
    map_window(window);
    return window;
}

void XSession::map_window(WindowId window)
{
    XMapWindow(display_, window);
    XSync(display_, False);
}

bool XSession::managed(WindowId window)
{
    const Atom wm_state = XInternAtom(display_, "WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long length = 0, remaining = 0;
    unsigned char* data = nullptr;
    // Only the returned type is used. A window manager sets WM_STATE, typed WM_STATE, on the
    // windows it manages, and type stays 0 when the property is absent.
    XGetWindowProperty(display_, window, wm_state, 0, 2, False, wm_state, &type, &format, &length, &remaining, &data);
    if (data)
        XFree(data);
    return type == wm_state;
}

std::optional<long> XSession::cardinal(WindowId window, const std::string& property)
{
    Atom type = 0;
    int format = 0;
    unsigned long length = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, property.c_str(), False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &length, &remaining, &data) != Success || !data)
        return std::nullopt;
    // Xlib returns 32-bit property items as longs in memory, which makes reading a long right on
    // 64-bit hosts. An empty property gives nothing.
    const std::optional<long> value = length == 1 ? std::optional(*reinterpret_cast<long*>(data)) : std::nullopt;
    XFree(data);
    return value;
}

std::optional<Image> XSession::grab(WindowId window, int x, int y, int width, int height)
{
    XImage* shot = XGetImage(display_, window, x, y, static_cast<unsigned>(width),
                             static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!shot)
        return std::nullopt;
    Image image{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width * height))};
    // Fast path for the usual 32-bit pixel layout. Each row starts at its own bytes_per_line
    // offset, which may exceed width * 4, and the top byte is dropped.
    if (shot->bits_per_pixel == 32 && shot->red_mask == 0xFF0000 && shot->blue_mask == 0xFF) {
        for (int row = 0; row < height; ++row) {
            const auto* line = reinterpret_cast<const std::uint32_t*>(shot->data + row * shot->bytes_per_line);
            for (int column = 0; column < width; ++column)
                image.pixels[static_cast<std::size_t>(row * width + column)] = line[column] & 0xFFFFFF;
        }
    } else {
        // Every other layout is read pixel by pixel and rescaled channel by channel.
        const Channel red(shot->red_mask), green(shot->green_mask), blue(shot->blue_mask);
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column) {
                const unsigned long pixel = XGetPixel(shot, column, row);
                image.pixels[static_cast<std::size_t>(row * width + column)] =
                    red.eight_bits(pixel) << 16 | green.eight_bits(pixel) << 8 | blue.eight_bits(pixel);
            }
    }
    // Frees the pixel data along with the image.
    XDestroyImage(shot);
    return image;
}

int XSession::count_drawings(WindowId window, Size area, std::chrono::milliseconds span)
{
    return e2e::count_drawings(display_, window, area.width, area.height, span);
}

void XSession::type(KeySym key) { type_together({key}); }

void XSession::type_together(std::initializer_list<KeySym> keys)
{
    // Looked up once for all keys. Each key is pressed and released in turn, with Shift wrapped
    // around only the keys found on level 1.
    const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
    for (const KeySym key : keys) {
        const KeyStroke stroke = find_key(display_, key);
        if (stroke.shift)
            XTestFakeKeyEvent(display_, shift, True, CurrentTime);
        XTestFakeKeyEvent(display_, stroke.code, True, CurrentTime);
        XTestFakeKeyEvent(display_, stroke.code, False, CurrentTime);
        if (stroke.shift)
            XTestFakeKeyEvent(display_, shift, False, CurrentTime);
    }
    // A single sync for the whole sequence, so every event reaches the server in one flush.
    XSync(display_, False);
}

void XSession::move_pointer(WindowId window, int x, int y)
{
    int screen_x = 0, screen_y = 0;
    ::Window child = 0;
    // XTEST motion is absolute on the screen, so the window-relative point is first translated
    // into root coordinates.
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &screen_x, &screen_y, &child);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), screen_x, screen_y, CurrentTime);
    XSync(display_, False);
}

long XSession::shake_pointer(WindowId window, int x, int y0, int y1, std::chrono::milliseconds span)
{
    int screen_x = 0, screen_y[2] = {0, 0};
    ::Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y0, &screen_x, &screen_y[0], &child);
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y1, &screen_x, &screen_y[1], &child);
    long moves = 0;
    // A round trip for each move: the server takes each before the next comes, so the
    // moves reach the window steadily, not in bursts queued behind each other.
    for (const auto end = std::chrono::steady_clock::now() + span; std::chrono::steady_clock::now() < end; ++moves) {
        // Even counts go to y0 and odd counts to y1. The counter rises after each move, so the
        // return value is the number of moves sent.
        XTestFakeMotionEvent(display_, DefaultScreen(display_), screen_x, screen_y[moves % 2], CurrentTime);
        XSync(display_, False);
    }
    return moves;
}

void XSession::park_pointer()
{
    const int screen = DefaultScreen(display_);
    // The bottom-right pixel of the screen.
    XTestFakeMotionEvent(display_, screen, DisplayWidth(display_, screen) - 1,
                         DisplayHeight(display_, screen) - 1, CurrentTime);
    XSync(display_, False);
}

void XSession::click()
{
    // Presses and releases at wherever the pointer already is.
    XTestFakeButtonEvent(display_, Button1, True, CurrentTime);
    XTestFakeButtonEvent(display_, Button1, False, CurrentTime);
    XSync(display_, False);
}

void XSession::double_click()
{
    // The two clicks go out back to back, with no pause between them.
    click();
    click();
}

void XSession::set_resources(const std::string& resources)
{
    // Format 8 with PropModeReplace: the whole string replaces the old value byte for byte, with
    // no terminating NUL.
    XChangeProperty(display_, DefaultRootWindow(display_), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
    XSync(display_, False);
}

void XSession::request_close(WindowId window)
{
    // The WM_PROTOCOLS / WM_DELETE_WINDOW client message defined by ICCCM. Sending it with an
    // empty event mask delivers it to the client that created the window.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
}

// Override-redirect, so no window manager moves, frames or refuses it.
void XSession::cover_and_uncover(WindowId window, std::uint32_t colour)
{
    XWindowAttributes target{};
    // When the window is gone, nothing is done.
    if (!XGetWindowAttributes(display_, window, &target))
        return;
    int x = 0, y = 0;
    ::Window child = 0;
    // The cover is a child of the root, so it needs the window's position in root coordinates.
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = colour; // a true-colour screen's pixel for 0xRRGGBB at depth 24
    const ::Window cover = XCreateWindow(display_, DefaultRootWindow(display_), x, y,
                                         static_cast<unsigned>(target.width), static_cast<unsigned>(target.height), 0,
                                         CopyFromParent, InputOutput, CopyFromParent,
                                         CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display_, cover);
    // The sync makes the server carry out the map before the destroy request arrives.
    XSync(display_, False);
    XDestroyWindow(display_, cover);
    XSync(display_, False);
}

WindowWatch::WindowWatch(const std::string& display) : display_(XOpenDisplay(display.c_str()))
{
    if (!display_)
        throw std::runtime_error("cannot connect to display " + display);
    // On the root, this mask reports CreateNotify and MapNotify for every top-level window. The
    // sync puts the selection in place before the constructor returns.
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
}

WindowWatch::~WindowWatch() { XCloseDisplay(display_); }

void WindowWatch::take_events()
{
    // The sync pulls in every event the server has sent so far, and XCheckMaskEvent then drains
    // them without blocking. Other substructure events, such as destroys, are discarded.
    XSync(display_, False);
    XEvent event;
    while (XCheckMaskEvent(display_, SubstructureNotifyMask, &event)) {
        // The flags are sticky: a window that was created and destroyed between queries still
        // counts.
        created_ = created_ || event.type == CreateNotify;
        mapped_ = mapped_ || event.type == MapNotify;
    }
}

bool WindowWatch::saw_window_created()
{
    take_events();
    return created_;
}

bool WindowWatch::saw_window_mapped()
{
    take_events();
    return mapped_;
}

} // namespace kavrel::e2e
