// The Wayland window. Everything the compositor sends is read here, by polling the
// display's socket with a deadline (connection.h), and dispatched into a queue of our
// own that the pump hands to the player's handlers: keys as character codes, the
// pointer in the window's logical units, clicks and double clicks (within 500 ms and
// 32 pixels, as SDL counts them on X11), the close request, the first showing.
//
// Before the window first shows a frame, a compositor that goes away, falls silent for
// compositor_patience, or offers no seat makes the constructor (or run, until the
// first frame) throw CompositorUnusable, and the program runs on X11 where it can;
// after it shows one, a lost compositor ends the run with a note and status 1.
//
// Scale: the frames are drawn at the scale of the output the window is on (the
// largest of them where it spans several): the compositor's preferred fractional
// scale (wp_fractional_scale_v1) where it offers one, otherwise the ratio of the
// output's mode to its logical size (xdg-output), otherwise the output's whole scale.
// A whole ratio is a buffer scale; any other a buffer of the window's size in device
// pixels shown at its logical size through a viewport. Each change, on the same
// output or by moving to another, draws the frames anew and shows the current one at
// once.
//
// Implements: WaylandMainWindow (create, run, holder_picture, set_picture,
// record_picture, pump, clear_and_end, now, sleep_until, wait_for_event,
// refresh_interval).
#include "wayland_main_window.h"

#include "connection.h"
#include "frames.h"
#include "geometry.h"
#include "holders.h"
#include "keyboard.h"
#include "picture.h"
#include "picture_record.h"
#include "pointer_input.h"
#include "precise_sleep.h"
#include "step_clock.h"

#include "fractional-scale-v1-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "xdg-activation-v1-client-protocol.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include <libdecor.h>
#include <linux/input-event-codes.h>
#include <wayland-client.h>
#include <wayland-cursor.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

namespace kavrel {

namespace g = geometry;

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t double_click_ms = 500;
constexpr int double_click_radius = 32;

// An output as the compositor describes it.
struct Output {
    WaylandMainWindow::State* window = nullptr;
    wl_output* output = nullptr;
    std::uint32_t name = 0;
    zxdg_output_v1* xdg = nullptr;
    int scale = 1;         // the whole scale the compositor gives clients without fractions
    g::Area mode;          // the current mode, in device pixels
    int refresh_mhz = 0;
    g::Area logical;       // its size in the layout, where xdg-output says

    // Device pixels to a logical pixel: the mode over the logical size, to the
    // fractional-scale protocol's 120ths, where both are known.
    double ratio() const
    {
        const int device = std::max(mode.width, mode.height), layout = std::max(logical.width, logical.height);
        if (device <= 0 || layout <= 0)
            return scale;
        return std::round(120.0 * device / layout) / 120.0;
    }
};

struct Event {
    enum Kind { activate, key, move, press, release, close } kind;
    std::int16_t code = 0;
    int x = 0, y = 0;
    int buttons = 0; // left 1, right 2, middle 4, as the handlers get them
    int shift = 0;
    int clicks = 0;
};

// Where a compositor draws no title bars, libdecor draws one through a plugin in its
// folder beside the library itself (or LIBDECOR_PLUGIN_DIR); without one it draws none.
bool libdecor_can_draw()
{
    std::string folder;
    if (const char* chosen = std::getenv("LIBDECOR_PLUGIN_DIR"); chosen && *chosen) {
        folder = chosen;
    } else {
        Dl_info info{};
        if (!dladdr(reinterpret_cast<void*>(&libdecor_new), &info) || !info.dli_fname)
            return false;
        folder = std::filesystem::path(info.dli_fname).parent_path().string() + "/libdecor/plugins-1";
    }
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename();
        if (name.rfind("libdecor-", 0) == 0 && name.ends_with(".so"))
            return true;
    }
    return false;
}

template <typename T> T* bind(wl_registry* registry, std::uint32_t name, const wl_interface& interface,
                              std::uint32_t offered, std::uint32_t wanted)
{
    return static_cast<T*>(wl_registry_bind(registry, name, &interface, std::min(offered, wanted)));
}

} // namespace

struct WaylandMainWindow::State {
    std::string name; // the display's, for notes
    bool x11_there = false;

    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    wl_seat* seat = nullptr;
    xdg_wm_base* wm_base = nullptr;
    zxdg_decoration_manager_v1* decoration_manager = nullptr;
    wp_viewporter* viewporter = nullptr;
    wp_fractional_scale_manager_v1* fractional_manager = nullptr;
    zxdg_output_manager_v1* output_manager = nullptr;
    xdg_activation_v1* activation = nullptr;
    std::vector<std::unique_ptr<Output>> outputs;
    std::vector<wl_output*> entered; // the outputs the surface is on

    wl_surface* surface = nullptr;
    wp_viewport* viewport = nullptr;
    wp_fractional_scale_v1* fractional = nullptr;
    int preferred_120 = 0; // the compositor's preferred scale in 120ths, where it says
    xdg_surface* shell_surface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    zxdg_toplevel_decoration_v1* decoration = nullptr;
    libdecor* decor = nullptr;
    libdecor_frame* decor_frame = nullptr;

    // The size the compositor asked for, taken where it holds the window at it
    // (fullscreen, maximised); elsewhere the window keeps its own.
    g::Area pending_size;
    bool pending_held = false;
    g::Area held_size;
    bool configured = false;
    Sizes sizes;

    std::unique_ptr<WaylandFrames> frames;
    Holders holders;
    PictureHandle shown;
    int shown_frame = -1; // -1: the face alone

    wl_keyboard* keyboard = nullptr;
    Keyboard keys;
    int repeat_rate = 25; // a second; 0 for none
    int repeat_delay = 600; // ms
    bool repeating = false;
    std::uint32_t repeating_key = 0;
    std::vector<std::int16_t> repeat_codes;
    StepClock::time_point next_repeat;

    wl_pointer* pointer = nullptr;
    bool pointer_on_surface = false;
    int pointer_x = 0, pointer_y = 0;
    int buttons = 0;
    std::uint32_t last_press_time = 0;
    int last_press_x = 0, last_press_y = 0;
    int clicks = 0;
    bool pressed_on_surface = false;
    wl_cursor_theme* cursor_theme = nullptr;
    int cursor_scale = 0;
    wl_surface* cursor_surface = nullptr;

    std::deque<Event> events;
    bool window_shown = false;
    Kavrel* form = nullptr;
    int record = -1;
    PreciseSleep<StepClock> sleep;

    ~State();
    [[noreturn]] void lost();
    void read(StepClock::time_point deadline);
    void wait_within_patience(const bool& done, const char* waiting_for);
    void start(bool use_libdecor);
    Sizes sizes_now() const;
    void scale_may_have_changed();
    void configure_done();
    void show();
    void repeat_due();
    void set_cursor(std::uint32_t serial);
    void dispatch(const Event& event);
    void queue_move()
    {
        events.push_back({Event::move, 0, pointer_x, pointer_y, buttons, keys.shift_state(), 0});
    }
};

namespace {

using State = WaylandMainWindow::State;

// Listeners: each takes what the compositor says into the state, and queues what the
// player's handlers must hear.

const wl_output_listener output_listener{
    .geometry = [](void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*, int32_t) {},
    .mode =
        [](void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t refresh) {
            if (!(flags & WL_OUTPUT_MODE_CURRENT))
                return;
            auto& output = *static_cast<Output*>(data);
            output.mode = {width, height};
            output.refresh_mhz = refresh;
        },
    .done = [](void* data, wl_output*) { static_cast<Output*>(data)->window->scale_may_have_changed(); },
    .scale = [](void* data, wl_output*, int32_t factor) { static_cast<Output*>(data)->scale = std::max(1, factor); },
    .name = [](void*, wl_output*, const char*) {},
    .description = [](void*, wl_output*, const char*) {},
};

const zxdg_output_v1_listener xdg_output_listener{
    .logical_position = [](void*, zxdg_output_v1*, int32_t, int32_t) {},
    .logical_size = [](void* data, zxdg_output_v1*, int32_t width,
                       int32_t height) { static_cast<Output*>(data)->logical = {width, height}; },
    .done = [](void* data, zxdg_output_v1*) { static_cast<Output*>(data)->window->scale_may_have_changed(); },
    .name = [](void*, zxdg_output_v1*, const char*) {},
    .description = [](void*, zxdg_output_v1*, const char*) {},
};

void watch_output(State& state, Output& output)
{
    if (state.output_manager && !output.xdg) {
        output.xdg = zxdg_output_manager_v1_get_xdg_output(state.output_manager, output.output);
        zxdg_output_v1_add_listener(output.xdg, &xdg_output_listener, &output);
    }
}

void forget_output(State& state, Output& output)
{
    std::erase(state.entered, output.output);
    if (output.xdg)
        zxdg_output_v1_destroy(output.xdg);
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(output.output)) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
        wl_output_release(output.output);
    else
        wl_output_destroy(output.output);
}

const wl_keyboard_listener keyboard_listener{
    .keymap = [](void* data, wl_keyboard*, uint32_t format, int32_t fd,
                 uint32_t size) { static_cast<State*>(data)->keys.keymap(format, fd, size); },
    .enter = [](void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {},
    .leave = [](void* data, wl_keyboard*, uint32_t, wl_surface*) { static_cast<State*>(data)->repeating = false; },
    .key =
        [](void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t pressed) {
            State& s = *static_cast<State*>(data);
            if (pressed != WL_KEYBOARD_KEY_STATE_PRESSED) {
                if (s.repeating && key == s.repeating_key)
                    s.repeating = false;
                return;
            }
            const Keyboard::Press press = s.keys.press(key);
            for (const std::int16_t code : press.codes)
                s.events.push_back({Event::key, code});
            s.repeating = press.repeats && !press.codes.empty() && s.repeat_rate > 0;
            if (s.repeating) {
                s.repeating_key = key;
                s.repeat_codes = press.codes;
                s.next_repeat = StepClock::now() + std::chrono::milliseconds(s.repeat_delay);
            }
        },
    .modifiers =
        [](void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched, uint32_t locked,
           uint32_t group) { static_cast<State*>(data)->keys.modifiers(depressed, latched, locked, group); },
    .repeat_info =
        [](void* data, wl_keyboard*, int32_t rate, int32_t delay) {
            State& s = *static_cast<State*>(data);
            s.repeat_rate = std::max(0, rate);
            s.repeat_delay = std::max(0, delay);
            if (s.repeat_rate == 0)
                s.repeating = false;
        },
};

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
            s.pointer_on_surface = surface && surface == s.surface;
            if (!s.pointer_on_surface)
                return;
            s.set_cursor(serial);
            s.pointer_x = wl_fixed_to_int(x), s.pointer_y = wl_fixed_to_int(y);
            s.queue_move();
        },
    .leave =
        [](void* data, wl_pointer*, uint32_t, wl_surface* surface) {
            State& s = *static_cast<State*>(data);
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
            s.buttons = pressed ? s.buttons | button_bit(button) : s.buttons & ~button_bit(button);
            if (button != BTN_LEFT)
                return;
            if (!pressed) {
                s.events.push_back({Event::release, 0, s.pointer_x, s.pointer_y, s.buttons});
                return;
            }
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
            const bool keyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
            const bool pointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
            if (keyboard && !s.keyboard) {
                s.keyboard = wl_seat_get_keyboard(seat);
                wl_keyboard_add_listener(s.keyboard, &keyboard_listener, &s);
            } else if (!keyboard && s.keyboard) {
                wl_keyboard_release(s.keyboard);
                s.keyboard = nullptr;
                s.repeating = false;
            }
            if (pointer && !s.pointer) {
                s.pointer = wl_seat_get_pointer(seat);
                wl_pointer_add_listener(s.pointer, &pointer_listener, &s);
            } else if (!pointer && s.pointer) {
                wl_pointer_release(s.pointer);
                s.pointer = nullptr;
                s.pointer_on_surface = false;
            }
        },
    .name = [](void*, wl_seat*, const char*) {},
};

const xdg_wm_base_listener wm_base_listener{
    .ping = [](void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); },
};

const wl_registry_listener registry_listener{
    .global =
        [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
            State& s = *static_cast<State*>(data);
            const auto is = [interface](const wl_interface& wanted) { return std::strcmp(interface, wanted.name) == 0; };
            if (is(wl_compositor_interface) && !s.compositor) {
                s.compositor = bind<wl_compositor>(registry, name, wl_compositor_interface, version, 4);
            } else if (is(wl_shm_interface) && !s.shm) {
                s.shm = bind<wl_shm>(registry, name, wl_shm_interface, version, 1);
            } else if (is(wl_seat_interface) && !s.seat) {
                s.seat = bind<wl_seat>(registry, name, wl_seat_interface, version, 5);
                wl_seat_add_listener(s.seat, &seat_listener, &s);
            } else if (is(xdg_wm_base_interface) && !s.wm_base) {
                s.wm_base = bind<xdg_wm_base>(registry, name, xdg_wm_base_interface, version, 3);
                xdg_wm_base_add_listener(s.wm_base, &wm_base_listener, &s);
            } else if (is(zxdg_decoration_manager_v1_interface) && !s.decoration_manager) {
                s.decoration_manager =
                    bind<zxdg_decoration_manager_v1>(registry, name, zxdg_decoration_manager_v1_interface, version, 1);
            } else if (is(wp_viewporter_interface) && !s.viewporter) {
                s.viewporter = bind<wp_viewporter>(registry, name, wp_viewporter_interface, version, 1);
            } else if (is(wp_fractional_scale_manager_v1_interface) && !s.fractional_manager) {
                s.fractional_manager = bind<wp_fractional_scale_manager_v1>(
                    registry, name, wp_fractional_scale_manager_v1_interface, version, 1);
            } else if (is(zxdg_output_manager_v1_interface) && !s.output_manager) {
                s.output_manager = bind<zxdg_output_manager_v1>(registry, name, zxdg_output_manager_v1_interface, version, 3);
                for (const auto& output : s.outputs)
                    watch_output(s, *output);
            } else if (is(xdg_activation_v1_interface) && !s.activation) {
                s.activation = bind<xdg_activation_v1>(registry, name, xdg_activation_v1_interface, version, 1);
            } else if (is(wl_output_interface)) {
                auto output = std::make_unique<Output>();
                output->window = &s;
                output->name = name;
                output->output = bind<wl_output>(registry, name, wl_output_interface, version, 3);
                wl_output_add_listener(output->output, &output_listener, output.get());
                watch_output(s, *output);
                s.outputs.push_back(std::move(output));
            }
        },
    .global_remove =
        [](void* data, wl_registry*, uint32_t name) {
            State& s = *static_cast<State*>(data);
            std::erase_if(s.outputs, [&](const std::unique_ptr<Output>& output) {
                if (output->name != name)
                    return false;
                forget_output(s, *output);
                return true;
            });
            s.scale_may_have_changed();
        },
};

const wl_surface_listener surface_listener{
    .enter =
        [](void* data, wl_surface*, wl_output* output) {
            State& s = *static_cast<State*>(data);
            if (std::find(s.entered.begin(), s.entered.end(), output) == s.entered.end())
                s.entered.push_back(output);
            s.scale_may_have_changed();
        },
    .leave =
        [](void* data, wl_surface*, wl_output* output) {
            State& s = *static_cast<State*>(data);
            std::erase(s.entered, output);
            s.scale_may_have_changed();
        },
};

const wp_fractional_scale_v1_listener fractional_listener{
    .preferred_scale =
        [](void* data, wp_fractional_scale_v1*, uint32_t scale) {
            State& s = *static_cast<State*>(data);
            s.preferred_120 = static_cast<int>(scale);
            s.scale_may_have_changed();
        },
};

bool held(const wl_array* states)
{
    for (const auto* state = static_cast<const uint32_t*>(states->data);
         reinterpret_cast<const char*>(state) < static_cast<const char*>(states->data) + states->size; ++state)
        if (*state == XDG_TOPLEVEL_STATE_FULLSCREEN || *state == XDG_TOPLEVEL_STATE_MAXIMIZED)
            return true;
    return false;
}

const xdg_toplevel_listener toplevel_listener{
    .configure =
        [](void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array* states) {
            State& s = *static_cast<State*>(data);
            s.pending_size = {width, height};
            s.pending_held = held(states);
        },
    .close = [](void* data, xdg_toplevel*) { static_cast<State*>(data)->events.push_back({Event::close}); },
    .configure_bounds = [](void*, xdg_toplevel*, int32_t, int32_t) {},
    .wm_capabilities = [](void*, xdg_toplevel*, wl_array*) {},
};

const xdg_surface_listener shell_surface_listener{
    .configure =
        [](void* data, xdg_surface* surface, uint32_t serial) {
            State& s = *static_cast<State*>(data);
            xdg_surface_ack_configure(surface, serial);
            s.configure_done();
        },
};

const zxdg_toplevel_decoration_v1_listener decoration_listener{
    .configure = [](void*, zxdg_toplevel_decoration_v1*, uint32_t) {},
};

libdecor_interface decor_interface = [] {
    libdecor_interface iface{};
    iface.error = [](libdecor*, libdecor_error, const char* message) {
        std::fprintf(stderr, "kavrel: the title bar: %s\n", message);
    };
    return iface;
}();

libdecor_frame_interface decor_frame_interface = [] {
    libdecor_frame_interface iface{};
    iface.configure = [](libdecor_frame* frame, libdecor_configuration* configuration, void* data) {
        State& s = *static_cast<State*>(data);
        int width = 0, height = 0;
        if (!libdecor_configuration_get_content_size(configuration, frame, &width, &height))
            width = height = 0;
        libdecor_window_state window_state = LIBDECOR_WINDOW_STATE_NONE;
        if (libdecor_configuration_get_window_state(configuration, &window_state))
            s.pending_held = (window_state & (LIBDECOR_WINDOW_STATE_FULLSCREEN | LIBDECOR_WINDOW_STATE_MAXIMIZED)) != 0;
        s.pending_size = {width, height};
        const g::Area size = s.pending_held && width > 0 && height > 0 ? s.pending_size : g::fixed_client;
        libdecor_state* state = libdecor_state_new(size.width, size.height);
        libdecor_frame_commit(frame, state, configuration);
        libdecor_state_free(state);
        s.configure_done();
    };
    iface.close = [](libdecor_frame*, void* data) { static_cast<State*>(data)->events.push_back({Event::close}); };
    iface.commit = [](libdecor_frame*, void* data) { wl_surface_commit(static_cast<State*>(data)->surface); };
    iface.dismiss_popup = [](libdecor_frame*, const char*, void*) {};
    return iface;
}();

} // namespace

// Only a window that did not show is ever let go (the program goes on to X11 or ends):
// every object goes, so that nothing of it is left unreachable.
WaylandMainWindow::State::~State()
{
    frames.reset();
    // libdecor and its frame are kept, reachable, to the program's end: libdecor 0.1's
    // plugin crashes when let go before the compositor has answered its first
    // questions.
    static std::vector<std::pair<libdecor*, libdecor_frame*>> decor_kept;
    if (decor)
        decor_kept.emplace_back(decor, decor_frame);
    if (decoration)
        zxdg_toplevel_decoration_v1_destroy(decoration);
    if (toplevel)
        xdg_toplevel_destroy(toplevel);
    if (shell_surface)
        xdg_surface_destroy(shell_surface);
    if (fractional)
        wp_fractional_scale_v1_destroy(fractional);
    if (viewport)
        wp_viewport_destroy(viewport);
    if (surface)
        wl_surface_destroy(surface);
    if (cursor_surface)
        wl_surface_destroy(cursor_surface);
    if (cursor_theme)
        wl_cursor_theme_destroy(cursor_theme);
    if (keyboard)
        wl_keyboard_destroy(keyboard);
    if (pointer)
        wl_pointer_destroy(pointer);
    for (const auto& output : outputs)
        forget_output(*this, *output);
    const auto destroy = [](auto* proxy) {
        if (proxy)
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(proxy));
    };
    destroy(seat), destroy(shm), destroy(compositor), destroy(wm_base), destroy(decoration_manager);
    destroy(viewporter), destroy(fractional_manager), destroy(output_manager), destroy(activation), destroy(registry);
    if (display)
        wl_display_disconnect(display);
    if (record >= 0)
        close(record);
}

// Before the window showed, the caller may run on X11 instead; after it, the run ends.
void WaylandMainWindow::State::lost()
{
    const std::string note = "lost the display " + name;
    if (!window_shown)
        throw CompositorUnusable(note);
    std::fprintf(stderr, "kavrel: %s\n", note.c_str());
    std::_Exit(EXIT_FAILURE);
}

void WaylandMainWindow::State::read(StepClock::time_point deadline)
{
    if (read_events(display, deadline) == Read::lost)
        lost();
}

// Reads and dispatches until `done`, for compositor_patience at most.
void WaylandMainWindow::State::wait_within_patience(const bool& done, const char* waiting_for)
{
    const auto deadline = StepClock::now() + compositor_patience;
    while (!done) {
        if (StepClock::now() >= deadline)
            throw CompositorUnusable("the Wayland compositor " + name + " does not answer (" + waiting_for + ")");
        read(deadline);
    }
}

Sizes WaylandMainWindow::State::sizes_now() const
{
    Sizes now;
    now.logical = held_size.width > 0 && held_size.height > 0 ? held_size : g::fixed_client;
    double ratio = 0;
    if (preferred_120 > 0) {
        ratio = preferred_120 / 120.0;
    } else {
        for (const auto& output : outputs)
            if (std::find(entered.begin(), entered.end(), output->output) != entered.end())
                ratio = std::max(ratio, output->ratio());
        if (ratio <= 0 && !outputs.empty())
            ratio = outputs.front()->ratio(); // before the window is on any: the first
    }
    ratio = std::clamp(ratio, 1.0, double{g::most_scale});
    const int whole = static_cast<int>(std::lround(ratio));
    if (std::abs(ratio - whole) < 1e-6 || !viewport) {
        now.buffer_scale = viewport ? whole : static_cast<int>(std::ceil(ratio - 1e-6));
        now.device = g::scaled(now.logical, now.buffer_scale);
    } else {
        now.buffer_scale = 0;
        now.device = {static_cast<int>(std::lround(now.logical.width * ratio)),
                      static_cast<int>(std::lround(now.logical.height * ratio))};
    }
    return now;
}

// The frames follow the scale once the window is configured; before, they are drawn
// at the first sizes when made.
void WaylandMainWindow::State::scale_may_have_changed()
{
    if (!frames || !configured)
        return;
    if (const Sizes now = sizes_now(); now != sizes) {
        sizes = now;
        show();
    }
}

// A commit after each configure, at the size and scale it gives.
void WaylandMainWindow::State::configure_done()
{
    held_size = pending_held && pending_size.width > 0 && pending_size.height > 0 ? pending_size : g::Area{};
    configured = true;
    sizes = sizes_now();
    show();
}

void WaylandMainWindow::State::show()
{
    if (frames && configured)
        frames->show(shown_frame, sizes);
}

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
    next_repeat = std::max(next_repeat + interval, now + interval / 2);
}

// The pointer's shape over the window, from the cursor theme (XCURSOR_THEME,
// XCURSOR_SIZE) at the window's whole scale.
void WaylandMainWindow::State::set_cursor(std::uint32_t serial)
{
    const int scale = std::max(1, sizes.buffer_scale > 0 ? sizes.buffer_scale
                                                         : static_cast<int>(std::ceil(sizes.device.width / 512.0)));
    if (scale != cursor_scale || !cursor_theme) {
        if (cursor_theme)
            wl_cursor_theme_destroy(cursor_theme);
        const char* size_text = std::getenv("XCURSOR_SIZE");
        const int size = size_text && std::atoi(size_text) > 0 ? std::atoi(size_text) : 24;
        cursor_theme = wl_cursor_theme_load(std::getenv("XCURSOR_THEME"), size * scale, shm);
        cursor_scale = scale;
    }
    wl_cursor* cursor = cursor_theme ? wl_cursor_theme_get_cursor(cursor_theme, "left_ptr") : nullptr;
    if (!cursor && cursor_theme)
        cursor = wl_cursor_theme_get_cursor(cursor_theme, "default");
    if (!cursor || cursor->image_count == 0)
        return;
    wl_cursor_image* image = cursor->images[0];
    wl_buffer* buffer = wl_cursor_image_get_buffer(image);
    if (!buffer)
        return;
    if (!cursor_surface)
        cursor_surface = wl_compositor_create_surface(compositor);
    wl_surface_set_buffer_scale(cursor_surface, scale);
    wl_surface_attach(cursor_surface, buffer, 0, 0);
    wl_surface_damage(cursor_surface, 0, 0, INT32_MAX, INT32_MAX);
    wl_surface_commit(cursor_surface);
    wl_pointer_set_cursor(pointer, serial, cursor_surface, static_cast<int32_t>(image->hotspot_x) / scale,
                          static_cast<int32_t>(image->hotspot_y) / scale);
}

void WaylandMainWindow::State::start(bool use_libdecor)
{
    surface = wl_compositor_create_surface(compositor);
    wl_surface_add_listener(surface, &surface_listener, this);
    if (viewporter)
        viewport = wp_viewporter_get_viewport(viewporter, surface);
    if (fractional_manager) {
        fractional = wp_fractional_scale_manager_v1_get_fractional_scale(fractional_manager, surface);
        wp_fractional_scale_v1_add_listener(fractional, &fractional_listener, this);
    }
    if (use_libdecor) {
        decor = libdecor_new(display, &decor_interface);
        if (!decor)
            throw std::runtime_error("cannot start libdecor for the title bar");
        decor_frame = libdecor_decorate(decor, surface, &decor_frame_interface, this);
        if (!decor_frame)
            throw std::runtime_error("cannot give the window a title bar");
        libdecor_frame_set_title(decor_frame, g::caption);
        libdecor_frame_set_app_id(decor_frame, "kavrel");
        libdecor_frame_set_min_content_size(decor_frame, g::client_width, g::client_height);
        libdecor_frame_set_max_content_size(decor_frame, g::client_width, g::client_height);
        libdecor_frame_unset_capabilities(decor_frame, LIBDECOR_ACTION_RESIZE);
        libdecor_frame_map(decor_frame);
    } else {
        shell_surface = xdg_wm_base_get_xdg_surface(wm_base, surface);
        xdg_surface_add_listener(shell_surface, &shell_surface_listener, this);
        toplevel = xdg_surface_get_toplevel(shell_surface);
        xdg_toplevel_add_listener(toplevel, &toplevel_listener, this);
        xdg_toplevel_set_title(toplevel, g::caption);
        xdg_toplevel_set_app_id(toplevel, "kavrel");
        // A tiling compositor floats a window whose smallest and largest sizes are one.
        xdg_toplevel_set_min_size(toplevel, g::client_width, g::client_height);
        xdg_toplevel_set_max_size(toplevel, g::client_width, g::client_height);
        if (decoration_manager) {
            decoration = zxdg_decoration_manager_v1_get_toplevel_decoration(decoration_manager, toplevel);
            zxdg_toplevel_decoration_v1_add_listener(decoration, &decoration_listener, this);
            zxdg_toplevel_decoration_v1_set_mode(decoration, ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
        }
        wl_surface_commit(surface);
    }
    // The launcher's activation token, where it handed one over: the window takes the
    // focus as a window the user asked for.
    if (const char* token = std::getenv("XDG_ACTIVATION_TOKEN"); token && *token) {
        if (activation)
            xdg_activation_v1_activate(activation, token, surface);
        unsetenv("XDG_ACTIVATION_TOKEN");
    }
}

WaylandMainWindow::WaylandMainWindow(std::span<const std::span<const unsigned char>> frame_files, bool x11_there)
    : state_(std::make_unique<State>())
{
    State& s = *state_;
    s.x11_there = x11_there;
    const char* name = std::getenv("WAYLAND_DISPLAY");
    s.name = name && *name ? name : "wayland-0";
    if (const char* path = std::getenv(record_variable); path && *path) {
        s.record = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (s.record < 0)
            throw std::runtime_error(std::string("cannot write the record of pictures to ") + path);
    }
    s.display = wl_display_connect(nullptr);
    if (!s.display)
        throw CompositorUnusable("cannot open the display: no Wayland compositor at " + s.name);
    s.registry = wl_display_get_registry(s.display);
    wl_registry_add_listener(s.registry, &registry_listener, &s);
    // The globals, then what the outputs and the seat say of themselves.
    for (int round = 0; round < 2; ++round) {
        if (!roundtrip_within(s.display, compositor_patience)) {
            if (wl_display_get_error(s.display) != 0)
                s.lost();
            throw CompositorUnusable("the Wayland compositor " + s.name + " does not answer");
        }
    }
    if (!s.seat)
        throw CompositorUnusable("the Wayland compositor " + s.name +
                                 " offers no seat (no keyboard or pointer): nothing could drive the player");
    if (!s.compositor || !s.shm || !s.wm_base)
        throw CompositorUnusable("the Wayland compositor " + s.name + " offers no " +
                                 (!s.compositor ? "wl_compositor" : !s.shm ? "shared memory" : "xdg-shell"));
    // Where the compositor draws no title bars, libdecor draws one through its plugin;
    // without one the window would have no title bar, caption or close button, where
    // Xwayland's has them.
    const bool use_libdecor = !s.decoration_manager && libdecor_can_draw();
    if (!s.decoration_manager && !use_libdecor) {
        if (x11_there)
            throw CompositorUnusable("the compositor draws no title bars");
        std::fprintf(stderr, "kavrel: the compositor draws no title bars and libdecor has no plugin to draw one: "
                             "install libdecor-0-plugin-1-cairo for the window's title bar\n");
    }

    s.start(use_libdecor);
    // Decoded before the window shows, so a bad frame ends the run with nothing shown;
    // at the scale of the output the window is likely to be on.
    s.holders = pictures_kept_elsewhere();
    s.frames = std::make_unique<WaylandFrames>(s.display, s.shm, s.surface, s.viewport, frame_files, s.sizes_now());
    s.wait_within_patience(s.configured, "no configure");
    // The compositor has had the face before the first frame.
    if (!roundtrip_within(s.display, compositor_patience)) {
        if (wl_display_get_error(s.display) != 0)
            s.lost();
        throw CompositorUnusable("the Wayland compositor " + s.name + " does not answer");
    }
    s.events.push_back({Event::activate});
}

WaylandMainWindow::~WaylandMainWindow() = default;

void WaylandMainWindow::run(Kavrel& form)
{
    state_->form = &form;
    for (;;) {
        wait_for_event(never); // nothing to do until the window is activated
        pump();
    }
}

PictureHandle WaylandMainWindow::holder_picture(int holder) { return holder_at(state_->holders, holder); }

void WaylandMainWindow::set_picture(PictureHandle picture)
{
    if (!picture)
        throw std::runtime_error("Picture1 cannot show an empty picture");
    State& s = *state_;
    s.shown = std::move(picture);
    s.shown_frame = s.shown->index;
    s.show();
    // Shown with its first frame: from now on a lost compositor ends the run. Before,
    // the activation's pump may still find it gone, and the program goes to X11.
    s.window_shown = true;
}

// Written as the picture goes to the compositor: at once, or once a buffer it held
// comes back (frames.h); a picture that never went out is not in the record.
void WaylandMainWindow::record_picture(int frame, Time at)
{
    State& s = *state_;
    if (s.record < 0)
        return;
    s.frames->when_attached([&s, frame, at] {
        const RecordLine line = record_line(frame, at, StepClock::now().time_since_epoch());
        if (write(s.record, line.text, static_cast<std::size_t>(line.length)) != line.length) {
            // Perhaps inside the compositor's event, where nothing may be thrown.
            std::fprintf(stderr, "kavrel: cannot write the record of pictures\n");
            std::_Exit(EXIT_FAILURE);
        }
    });
}

// Dispatches only the events waiting now: what the compositor has sent is read
// without waiting, and the queue drained as it stood, so a flood of input arriving
// meanwhile waits for the next pump instead of keeping this one from returning.
void WaylandMainWindow::pump()
{
    State& s = *state_;
    if (!s.form)
        return; // no handlers before run(): events wait in the queue until then
    s.read(StepClock::time_point{});
    s.repeat_due();
    for (std::size_t count = s.events.size(); count > 0 && !s.events.empty(); --count) {
        const Event event = s.events.front();
        s.events.pop_front();
        s.dispatch(event);
    }
}

void WaylandMainWindow::State::dispatch(const Event& event)
{
    const g::Area client = sizes.logical;
    switch (event.kind) {
    case Event::activate:
        // The first showing activates the player, whoever holds the focus.
        form->Form_Activate();
        break;
    case Event::key: {
        std::int16_t code = event.code;
        form->Picture1_KeyPress(code);
        break;
    }
    case Event::move:
        if (const std::optional<PointerUnits> units = pointer_units(event.x, event.y, client, 1, event.buttons != 0))
            form->Picture1_MouseMove(event.buttons, event.shift, units->x, units->y);
        break;
    case Event::press:
        pressed_on_surface = on_drawing_area(event.x, event.y, client, 1);
        // The second press of a double click: the first one has made its click.
        if (pressed_on_surface && event.clicks % 2 == 0)
            form->Picture1_DblClick();
        break;
    case Event::release:
        if (pressed_on_surface && on_drawing_area(event.x, event.y, client, 1))
            form->Picture1_Click();
        pressed_on_surface = false;
        break;
    case Event::close:
        // The compositor's close (its title bar's button, a key of its own) ends the
        // run, as Escape does.
        std::_Exit(EXIT_SUCCESS);
    }
}

void WaylandMainWindow::clear_and_end()
{
    // Nothing is ever drawn on the window itself, only on Picture1 over all of it.
    std::_Exit(EXIT_SUCCESS);
}

Time WaylandMainWindow::now() { return StepClock::now().time_since_epoch(); }

void WaylandMainWindow::sleep_until(Time until) { state_->sleep.until(StepClock::time_point(until)); }

// Polls the socket until `until`, or the next key repeat if that comes first: every
// wait has a deadline, the one for `never` included (the compositor's patience, then
// again).
bool WaylandMainWindow::wait_for_event(Time until)
{
    State& s = *state_;
    for (;;) {
        s.repeat_due();
        if (!s.events.empty())
            return true;
        const auto now = StepClock::now();
        if (until != never && now.time_since_epoch() >= until)
            return false;
        auto deadline = until == never ? now + compositor_patience : StepClock::time_point(until);
        if (s.repeating)
            deadline = std::min(deadline, s.next_repeat);
        s.read(deadline);
    }
}

// The refresh rate of the output the window is on, as its current mode gives it.
Time WaylandMainWindow::refresh_interval()
{
    const State& s = *state_;
    const Output* on = nullptr;
    for (const auto& output : s.outputs)
        if (!on || std::find(s.entered.begin(), s.entered.end(), output->output) != s.entered.end())
            on = output.get();
    if (!on || on->refresh_mhz <= 0)
        return Time::zero();
    return Time(1'000'000'000'000LL / on->refresh_mhz);
}

} // namespace kavrel
