// Outputs and scales: what the compositor says of each output (wl_output and
// xdg-output), the outputs the window's surface is on, the compositor's preferred
// fractional scale, and the sizes the window draws at from them.
#pragma once

#include "geometry.h"
#include "wayland_main_window.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

struct wl_output;
struct wl_registry;
struct zxdg_output_v1;

namespace kavrel {

namespace g = geometry;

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
    // fractional-scale protocol's 120ths, where both are known. Where the two are one
    // size the layout is in device pixels (GNOME's usual layout, without fractional
    // scaling), and the whole scale is the output's: at 200 % a window drawn at 1
    // would be enlarged, smoothly, by the compositor.
    double ratio() const
    {
        const int device = std::max(mode.width, mode.height), layout = std::max(logical.width, logical.height);
        if (device <= 0 || layout <= 0 || device == layout)
            return scale;
        return std::round(120.0 * device / layout) / 120.0;
    }
};

// Binds output `name` of the registry and follows what it says of itself.
void add_output(WaylandMainWindow::State& state, wl_registry* registry, std::uint32_t name, std::uint32_t version);
// Asks xdg-output for the output's logical size, once its manager is there.
void watch_output(WaylandMainWindow::State& state, Output& output);
void forget_output(WaylandMainWindow::State& state, Output& output);
// Follows the outputs the window's surface enters and leaves, and the compositor's
// preferred scale for it where it offers one.
void follow_scale(WaylandMainWindow::State& state);

} // namespace kavrel
