// The seat's listeners: what its keyboard and pointer say goes into the window's queue
// of events for the player's handlers (main_window.cpp).
#include "seat.h"

#include "state.h"

#include <linux/input-event-codes.h>
#include <wayland-client.h>
#include <wayland-cursor.h>

#include <limits.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kavrel {

namespace {

using State = WaylandMainWindow::State;

// A press continues a click series when it comes within this many milliseconds of the series' last
// press, by the compositor's event times.
constexpr std::uint32_t double_click_ms = 500;
// It must also lie within this many surface units of that press on each axis, so the allowed area
// is a square, not a circle.
constexpr int double_click_radius = 32;

// Each callback's data is the window's State, as registered when the seat's capabilities bring a
// keyboard.
const wl_keyboard_listener keyboard_listener{
    .keymap = [](void* data, wl_keyboard*, uint32_t format, int32_t fd,
                 uint32_t size) { static_cast<State*>(data)->keys.keymap(format, fd, size); },
    .enter = [](void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {},
    .leave = [](void* data, wl_keyboard*, uint32_t, wl_surface*) { static_cast<State*>(data)->repeating = false; },
    .key =
        [](void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t pressed) {
            State& s = *static_cast<State*>(data);
            // A release queues nothing. It stops the repeat only when it is the repeating key's
            // own release, so releasing an earlier key leaves a later key's repeat going.
            if (pressed != WL_KEYBOARD_KEY_STATE_PRESSED) {
                if (s.repeating && key == s.repeating_key)
                    s.repeating = false;
                return;
            }
            // One press can give several character codes or none. Each code is queued as its own
            // key event.
            const Keyboard::Press press = s.keys.press(key);
            for (const std::int16_t code : press.codes)
                s.events.push_back({Event::key, code});
            // A new press replaces any repeat already going. It repeats only if the keyboard says
            // so, gave codes, and the compositor's rate is above zero.
            s.repeating = press.repeats && !press.codes.empty() && s.repeat_rate > 0;
            if (s.repeating) {
                s.repeating_key = key;
                s.repeat_codes = press.codes;
                // The first repeat waits the whole delay, 600 ms by default. repeat_due then takes
                // over.
                s.next_repeat = StepClock::now() + std::chrono::milliseconds(s.repeat_delay);
            }
        },
    .modifiers =
        [](void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched, uint32_t locked,
           uint32_t group) { static_cast<State*>(data)->keys.modifiers(depressed, latched, locked, group); },
    .repeat_info =
        [](void* data, wl_keyboard*, int32_t rate, int32_t delay) {
            State& s = *static_cast<State*>(data);
            // Negative values are clamped to 0. Rate 0 means no repeat, and stopping any repeat
            // here keeps repeat_due from dividing by a zero rate.
            s.repeat_rate = std::max(0, rate);
            s.repeat_delay = std::max(0, delay);
            if (s.repeat_rate == 0)
                s.repeating = false;
        },
};

// Maps the kernel's button codes to the handlers' bits. Any other button gives 0, which leaves the
// held bits unchanged on press and release alike.
int button_bit(uint32_t button)
{
    switch (button) {
    case BTN_LEFT: return 1;
    case BTN_RIGHT: return 2;
    case BTN_MIDDLE: return 4;
    default: return 0;
    }
}

// Pointer events count only over our own surface: libdecor's title bar and borders
// are surfaces of their own that get them too.
const wl_pointer_listener pointer_listener{
    .enter =
        [](void* data, wl_pointer*, uint32_t serial, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
            State& s = *static_cast<State*>(data);
            // Entering any other surface marks the pointer as off ours, so motion and buttons are
            // dropped until it enters ours again.
            s.pointer_on_surface = surface && surface == s.surface;
            if (!s.pointer_on_surface)
                return;
            // The cursor is set again on each enter, because the shape needs that enter's serial.
            s.set_cursor(serial);
            // The fixed-point surface coordinates are truncated to whole units.
            s.pointer_x = wl_fixed_to_int(x), s.pointer_y = wl_fixed_to_int(y);
            s.queue_move();
        },
    .leave =
        [](void* data, wl_pointer*, uint32_t, wl_surface* surface) {
            State& s = *static_cast<State*>(data);
            // A null surface is a surface already destroyed. Held buttons are cleared on leave,
            // since their releases will go to another surface.
            if (surface == s.surface || !surface)
                s.pointer_on_surface = false, s.buttons = 0;
        },
    .motion =
        [](void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
            State& s = *static_cast<State*>(data);
            if (!s.pointer_on_surface)
                return;
            s.pointer_x = wl_fixed_to_int(x), s.pointer_y = wl_fixed_to_int(y);
            s.queue_move();
        },
    .button =
        [](void* data, wl_pointer*, uint32_t, uint32_t time, uint32_t button, uint32_t state) {
            State& s = *static_cast<State*>(data);
            if (!s.pointer_on_surface)
                return;
            const bool pressed = state == WL_POINTER_BUTTON_STATE_PRESSED;
            // Bits are kept for all three buttons, so moves carry them. Only the left button
            // queues press and release events.
            s.buttons = pressed ? s.buttons | button_bit(button) : s.buttons & ~button_bit(button);
            if (button != BTN_LEFT)
                return;
            if (!pressed) {
                s.events.push_back({Event::release, 0, s.pointer_x, s.pointer_y, s.buttons});
                return;
            }
            // The difference of the two unsigned times stays right across a wrap of the
            // millisecond clock. For example, a press at 1000 ms at (10,10), then one at 1400 ms
            // at (30,5): 400 ≤ 500, dx 20 and dy 5 ≤ 32, so clicks becomes 2. A third at 1600 ms
            // at (100,10) has dx 90, so clicks restarts at 1.
            const bool again = s.clicks > 0 && time - s.last_press_time <= double_click_ms &&
                               std::abs(s.pointer_x - s.last_press_x) <= double_click_radius &&
                               std::abs(s.pointer_y - s.last_press_y) <= double_click_radius;
            s.clicks = again ? s.clicks + 1 : 1;
            s.last_press_time = time, s.last_press_x = s.pointer_x, s.last_press_y = s.pointer_y;
            s.events.push_back({Event::press, 0, s.pointer_x, s.pointer_y, s.buttons, 0, s.clicks});
        },
    .axis = [](void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {},
    .frame = [](void*, wl_pointer*) {},
    .axis_source = [](void*, wl_pointer*, uint32_t) {},
    .axis_stop = [](void*, wl_pointer*, uint32_t, uint32_t) {},
    .axis_discrete = [](void*, wl_pointer*, uint32_t, int32_t) {},
    .axis_value120 = [](void*, wl_pointer*, uint32_t, int32_t) {},
};

// A keyboard or pointer may come to the seat late (plugged in, or a remote-control
// tool's virtual one), and go.
const wl_seat_listener seat_listener{
    .capabilities =
        [](void* data, wl_seat* seat, uint32_t capabilities) {
            State& s = *static_cast<State*>(data);
            // This event comes again whenever the set of devices changes. Each device is taken
            // when it appears and let go when it disappears.
            const bool keyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
            const bool pointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
            if (keyboard && !s.keyboard) {
                s.keyboard = wl_seat_get_keyboard(seat);
                wl_keyboard_add_listener(s.keyboard, &keyboard_listener, &s);
            } else if (!keyboard && s.keyboard) {
                // The keyboard proxy has the seat's bound version, at most 5 (add_seat).
                if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(s.keyboard)) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
                    wl_keyboard_release(s.keyboard);
                else
                    wl_keyboard_destroy(s.keyboard); // a seat before version 3 has no release
                s.keyboard = nullptr;
                // No release will come for a key held on a keyboard that is gone, so its repeat
                // stops here.
                s.repeating = false;
            }
            if (pointer && !s.pointer) {
                s.pointer = wl_seat_get_pointer(seat);
                wl_pointer_add_listener(s.pointer, &pointer_listener, &s);
            } else if (!pointer && s.pointer) {
                if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(s.pointer)) >= WL_POINTER_RELEASE_SINCE_VERSION)
                    wl_pointer_release(s.pointer);
                else
                    wl_pointer_destroy(s.pointer);
                s.pointer = nullptr;
                // Without a pointer, no leave event will come, so the surface flag is cleared
                // here.
                s.pointer_on_surface = false;
            }
        },
    .name = [](void*, wl_seat*, const char*) {},
};

} // namespace

void add_seat(State& s, wl_registry* registry, std::uint32_t name, std::uint32_t version)
{
    // The seat is bound at the lower of the offered version and 5.
    s.seat = bind<wl_seat>(registry, name, wl_seat_interface, version, 5);
    wl_seat_add_listener(s.seat, &seat_listener, &s);
}

// Queues the repeating key's codes once when their time has come, and nothing before.
void WaylandMainWindow::State::repeat_due()
{
    if (!repeating)
        return;
    const auto now = StepClock::now();
    if (now < next_repeat)
        return;
    for (const std::int16_t code : repeat_codes)
        events.push_back({Event::key, code});
    // One repeat for a late look, not a burst of those it missed.
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / repeat_rate);
    // For example, rate 25 gives a 40 ms interval. With next_repeat at 1000 ms and now at 1200 ms,
    // the next repeat becomes max(1040, 1220) = 1220 ms: one repeat now, and the next 20 ms later.
    next_repeat = std::max(next_repeat + interval, now + interval / 2);
}

// The pointer's shape over the window, from the cursor theme (XCURSOR_THEME,
// XCURSOR_SIZE) at the output's scale, rounded up where it is fractional. The theme
// gives the size it has nearest the one asked for: a buffer scale that does not divide
// the image's size would be an invalid size, so the largest one up to the output's
// that does.
void WaylandMainWindow::State::set_cursor(std::uint32_t serial)
{
    // The small slack keeps a ratio a rounding step above a whole number from rounding up. For
    // example, 1.25 gives 2, and 2.0 stays 2.
    const int scale = static_cast<int>(std::ceil(ratio_now() - 1e-6));
    // The theme is loaded again only when the whole scale changes, or when none is loaded.
    if (scale != cursor_scale || !cursor_theme) {
        if (cursor_theme)
            wl_cursor_theme_destroy(cursor_theme);
        const char* size_text = std::getenv("XCURSOR_SIZE");
        // An unset, non-numeric or non-positive XCURSOR_SIZE gives 24. At scale 2 the theme is
        // then asked for 48.
        const int size = size_text && std::atoi(size_text) > 0 ? std::atoi(size_text) : 24;
        cursor_theme = wl_cursor_theme_load(std::getenv("XCURSOR_THEME"), size * scale, shm);
        cursor_scale = scale;
    }
    // Themes name the arrow either way, so "left_ptr" is tried first and "default" after it.
    wl_cursor* cursor = cursor_theme ? wl_cursor_theme_get_cursor(cursor_theme, "left_ptr") : nullptr;
    if (!cursor && cursor_theme)
        cursor = wl_cursor_theme_get_cursor(cursor_theme, "default");
    if (!cursor || cursor->image_count == 0)
        return;
    wl_cursor_image* image = cursor->images[0];
    wl_buffer* buffer = wl_cursor_image_get_buffer(image);
    if (!buffer)
        return;
    int buffer_scale = scale;
    // For example, at scale 2 a 48 x 48 image keeps buffer scale 2 and shows at 24 units. A 45 x
    // 45 image falls to buffer scale 1.
    while (buffer_scale > 1 && (image->width % buffer_scale != 0 || image->height % buffer_scale != 0))
        --buffer_scale;
    if (!cursor_surface)
        cursor_surface = wl_compositor_create_surface(compositor);
    wl_surface_set_buffer_scale(cursor_surface, buffer_scale);
    wl_surface_attach(cursor_surface, buffer, 0, 0);
    wl_surface_damage(cursor_surface, 0, 0, INT32_MAX, INT32_MAX);
    wl_surface_commit(cursor_surface);
    // The hotspot is in image pixels, so dividing by the buffer scale gives surface units.
    wl_pointer_set_cursor(pointer, serial, cursor_surface, static_cast<int32_t>(image->hotspot_x) / buffer_scale,
                          static_cast<int32_t>(image->hotspot_y) / buffer_scale);
}

} // namespace kavrel
