/*
 * Drives the player's window with random input through XTEST, on a connection of its own. The
 * constructor records where the player window sits on the screen and maps a second plain window to
 * take the focus. act() first ends any held key, button or focus absence that is due, rolls one
 * action, and then syncs with the server. Held state lives in members and is let go only by
 * release_due, which settle() calls with a time past every deadline. The engine's fixed seed
 * repeats the rolls from run to run, though not the timing between them.
 */
#include "viewer.h"
#include "x_session.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <stdexcept>
#include <thread>

namespace kavrel::flood {

namespace {

using namespace std::chrono_literals;

// Presses at least this far apart never make a double click (the usual limit is 500 ms).
constexpr auto click_gap = 700ms;

// The command keys, keypad ones included, and a spread of keys the player ignores.
constexpr std::array keys{
    XK_minus, XK_plus, XK_comma, XK_slash, XK_asterisk, XK_space, XK_period,
    XK_KP_Add, XK_KP_Subtract, XK_KP_Multiply, XK_KP_Divide, XK_KP_Decimal,
    XK_a, XK_k, XK_q, XK_z, XK_A, XK_0, XK_7, XK_equal, XK_bracketleft, XK_semicolon,
    XK_apostrophe, XK_backslash, XK_Return, XK_KP_Enter, XK_Tab, XK_BackSpace, XK_Delete,
    XK_Left, XK_Right, XK_Up, XK_Down, XK_Home, XK_End, XK_F1, XK_F5, XK_F12, XK_Shift_L,
};

// Returning 0 makes Xlib drop the error instead of ending the process; XSetErrorHandler sets this
// for every connection in the process.
int ignore_error(Display*, XErrorEvent*) { return 0; }

} // namespace

Viewer::Viewer(const std::string& name, unsigned long player_window) : player_(player_window)
{
    XSetErrorHandler(ignore_error); // focus on a window being unmapped and the like
    display_ = XOpenDisplay(name.c_str());
    if (!display_)
        throw std::runtime_error("cannot connect to display " + name);
    const int screen = DefaultScreen(display_);
    screen_width_ = DisplayWidth(display_, screen);
    screen_height_ = DisplayHeight(display_, screen);

    ::Window child = 0;
    // The client area's top-left in root coordinates, with its size, is the rectangle that
    // move_somewhere and move_to aim at. It is taken once, so a later move of the window is not
    // followed.
    XTranslateCoordinates(display_, player_, DefaultRootWindow(display_), 0, 0, &left_, &top_, &child);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, player_, &attributes);
    width_ = attributes.width;
    height_ = attributes.height;

    // 200 x 200 and 40 pixels right of the player window; the XSync makes sure it exists before
    // the first focus change names it.
    other_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), left_ + width_ + 40, top_, 200,
                                 200, 0, 0, WhitePixel(display_, screen));
    XMapWindow(display_, other_);
    XSync(display_, False);
}

Viewer::~Viewer()
{
    XDestroyWindow(display_, other_);
    XCloseDisplay(display_);
}

void Viewer::act()
{
    const auto now = Clock::now();
    release_due(now);
    // 0–899 moves (90%), 900–969 taps, 970–979 holds, 980–994 presses, 995–999 sends the focus
    // away. A refused branch falls through to the later tests. A roll of 975 with a key held goes
    // to the press test instead, and if that is refused too, nothing happens this turn.
    const int roll = std::uniform_int_distribution<int>(0, 999)(random_);
    if (roll < 900)
        move_somewhere();
    else if (roll < 970)
        tap_key();
    else if (roll < 980 && !held_key_)
        hold_key();
    else if (roll < 995 && !held_button_ && now - last_press_ > click_gap)
        press_button();
    else if (roll >= 995 && !focus_away_)
        take_focus_away();
    flush();
}

// Mostly over the window, now and then anywhere on the screen: out of the surface,
// and with a held button far beyond it.
void Viewer::move_somewhere()
{
    // Four values of the five land inside the player window, the fifth anywhere on the screen.
    const bool inside = std::uniform_int_distribution<int>(0, 4)(random_) != 0;
    const int x = inside ? left_ + std::uniform_int_distribution<int>(0, width_ - 1)(random_)
                         : std::uniform_int_distribution<int>(0, screen_width_ - 1)(random_);
    const int y = inside ? top_ + std::uniform_int_distribution<int>(0, height_ - 1)(random_)
                         : std::uniform_int_distribution<int>(0, screen_height_ - 1)(random_);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    ++counts_.moves;
}

void Viewer::tap_key()
{
    const KeySym pick = keys[std::uniform_int_distribution<std::size_t>(0, keys.size() - 1)(random_)];
    key(pick, true);
    key(pick, false);
    ++counts_.taps;
}

// Long enough, often, for the key to repeat.
void Viewer::hold_key()
{
    held_key_ = keys[std::uniform_int_distribution<std::size_t>(0, keys.size() - 1)(random_)];
    key(held_key_, true);
    // Held between 100 and 1500 ms. act() holds no second key until release_due has let this one
    // go.
    key_until_ = Clock::now() + std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 1500)(random_));
    ++counts_.holds;
}

// A click (press and release at once) or a drag (released later, the pointer moving
// meanwhile); the left button mostly, the right one now and then.
void Viewer::press_button()
{
    // Button3 one time in six, otherwise Button1. Two presses in three are released at once as
    // clicks, and the rest are held 50–2000 ms while moves go on. last_press_ is set for both, and
    // act's gap test and settle() both measure from it.
    const unsigned button = std::uniform_int_distribution<int>(0, 5)(random_) == 0 ? Button3 : Button1;
    last_press_ = Clock::now();
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    if (std::uniform_int_distribution<int>(0, 2)(random_) != 0) {
        XTestFakeButtonEvent(display_, button, False, CurrentTime);
        ++counts_.clicks;
        return;
    }
    held_button_ = button;
    button_until_ = last_press_ + std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 2000)(random_));
    ++counts_.drags;
}

void Viewer::take_focus_away()
{
    // Held away between 200 and 3000 ms, and then given back to the player window by release_due.
    XSetInputFocus(display_, other_, RevertToParent, CurrentTime);
    focus_away_ = true;
    focus_until_ = Clock::now() + std::chrono::milliseconds(std::uniform_int_distribution<int>(200, 3000)(random_));
    ++counts_.focus_changes;
}

void Viewer::release_due(Clock::time_point now)
{
    // A zero in held_key_ or held_button_ means nothing is held. Each held thing ends once its
    // deadline has passed.
    if (held_key_ && now >= key_until_) {
        key(held_key_, false);
        held_key_ = 0;
    }
    if (held_button_ && now >= button_until_) {
        XTestFakeButtonEvent(display_, held_button_, False, CurrentTime);
        held_button_ = 0;
    }
    if (focus_away_ && now >= focus_until_) {
        XSetInputFocus(display_, player_, RevertToParent, CurrentTime);
        focus_away_ = false;
    }
}

void Viewer::settle()
{
    // Clock::time_point::max() is past every deadline, so everything held ends. The sleep then
    // lasts until click_gap after the last press, and returns at once when that time has already
    // passed.
    release_due(Clock::time_point::max());
    flush();
    std::this_thread::sleep_until(last_press_ + click_gap);
}

void Viewer::move_to(int x, int y)
{
    XTestFakeMotionEvent(display_, DefaultScreen(display_), left_ + x, top_ + y, CurrentTime);
    flush();
}

void Viewer::type(unsigned long keysym)
{
    key(keysym, true);
    key(keysym, false);
    flush();
}

void Viewer::key(unsigned long keysym, bool down)
{
    // For a keysym that needs Shift, the press goes out as Shift down, key down, Shift up; the
    // release is sent as the key alone.
    const e2e::KeyStroke stroke = e2e::find_key(display_, keysym);
    const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
    if (stroke.shift && down)
        XTestFakeKeyEvent(display_, shift, True, CurrentTime);
    XTestFakeKeyEvent(display_, stroke.code, down, CurrentTime);
    if (stroke.shift && down)
        XTestFakeKeyEvent(display_, shift, False, CurrentTime);
}

// XSync returns only once the server has handled every request sent so far, so the faked events
// have reached it when the caller goes on.
void Viewer::flush() { XSync(display_, False); }

} // namespace kavrel::flood
