// The Wayland window's state, one struct shared by its files: the connection and
// window here, the outputs and scales (outputs.cpp), the seat's keyboard and pointer
// (seat.cpp), and what the pump hands to the player's handlers.
#pragma once

#include "frames.h"
#include "geometry.h"
#include "holders.h"
#include "keyboard.h"
#include "outputs.h"
#include "precise_sleep.h"
#include "step_clock.h"
#include "wayland_main_window.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

struct libdecor;
struct libdecor_frame;
struct wl_cursor_theme;
struct wp_fractional_scale_manager_v1;
struct wp_fractional_scale_v1;
struct wp_viewport;
struct wp_viewporter;
struct xdg_activation_v1;
struct xdg_surface;
struct xdg_toplevel;
struct xdg_wm_base;
struct zxdg_decoration_manager_v1;
struct zxdg_output_manager_v1;
struct zxdg_toplevel_decoration_v1;

namespace kavrel {

namespace g = geometry;

struct Event {
    enum Kind { activate, key, move, press, release, close } kind;
    std::int16_t code = 0;
    int x = 0, y = 0;
    int buttons = 0; // left 1, right 2, middle 4, as the handlers get them
    int shift = 0;
    int clicks = 0;
};

template <typename T> T* bind(wl_registry* registry, std::uint32_t name, const wl_interface& interface,
                              std::uint32_t offered, std::uint32_t wanted)
{
    return static_cast<T*>(wl_registry_bind(registry, name, &interface, std::min(offered, wanted)));
}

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
    // Device pixels to a logical pixel where the window is now (outputs.cpp).
    double ratio_now() const;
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

} // namespace kavrel
