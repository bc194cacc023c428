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
// The outputs and scales (outputs.cpp) and the seat's keyboard and pointer (seat.cpp)
// have files of their own.
//
// Implements: WaylandMainWindow (create, run, holder_picture, set_picture,
// record_picture, pump, clear_and_end, now, sleep_until, wait_for_event,
// refresh_interval).
#include "wayland_main_window.h"

#include "connection.h"
#include "outputs.h"
#include "picture.h"
#include "picture_record.h"
#include "pointer_input.h"
#include "seat.h"
#include "state.h"

#include "fractional-scale-v1-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "xdg-activation-v1-client-protocol.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include <libdecor.h>
#include <wayland-client.h>
#include <wayland-cursor.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace kavrel {

namespace {

using State = WaylandMainWindow::State;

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
                add_seat(s, registry, name, version);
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
                add_output(s, registry, name, version);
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

void WaylandMainWindow::State::start(bool use_libdecor)
{
    surface = wl_compositor_create_surface(compositor);
    if (viewporter)
        viewport = wp_viewporter_get_viewport(viewporter, surface);
    follow_scale(*this);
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
    // Every frame is shown with a buffer scale, which surfaces have from version 3 on.
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(s.compositor)) < WL_SURFACE_SET_BUFFER_SCALE_SINCE_VERSION)
        throw CompositorUnusable("the Wayland compositor " + s.name + " offers wl_compositor before version 3");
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
// again). A wait whose time has passed still reads what has arrived, without waiting:
// a loop running behind would otherwise never read the socket, and the compositor,
// its buffer of events full, drops the client.
bool WaylandMainWindow::wait_for_event(Time until)
{
    State& s = *state_;
    for (;;) {
        s.repeat_due();
        if (!s.events.empty())
            return true;
        const auto now = StepClock::now();
        if (until != never && now.time_since_epoch() >= until) {
            s.read(StepClock::time_point{});
            s.repeat_due();
            return !s.events.empty();
        }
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
