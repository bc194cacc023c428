// Scale: the frames are drawn at the scale of the output the window is on (the
// largest of them where it spans several): the compositor's preferred fractional
// scale (wp_fractional_scale_v1) where it offers one, otherwise the ratio of the
// output's mode to its logical size (xdg-output), otherwise (or where the two are one
// size) the output's whole scale.
// A whole ratio is a buffer scale; any other a buffer of the window's size in device
// pixels shown at its logical size through a viewport. Each change, on the same
// output or by moving to another, draws the frames anew and shows the current one at
// once.
#include "outputs.h"

#include "state.h"

#include "fractional-scale-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>
#include <cmath>

namespace kavrel {

namespace {

using State = WaylandMainWindow::State;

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

} // namespace

void add_output(State& s, wl_registry* registry, std::uint32_t name, std::uint32_t version)
{
    auto output = std::make_unique<Output>();
    output->window = &s;
    output->name = name;
    output->output = bind<wl_output>(registry, name, wl_output_interface, version, 3);
    wl_output_add_listener(output->output, &output_listener, output.get());
    watch_output(s, *output);
    s.outputs.push_back(std::move(output));
}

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

void follow_scale(State& s)
{
    wl_surface_add_listener(s.surface, &surface_listener, &s);
    if (s.fractional_manager) {
        s.fractional = wp_fractional_scale_manager_v1_get_fractional_scale(s.fractional_manager, s.surface);
        wp_fractional_scale_v1_add_listener(s.fractional, &fractional_listener, &s);
    }
}

double WaylandMainWindow::State::ratio_now() const
{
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
    return std::clamp(ratio, 1.0, double{g::most_scale});
}

Sizes WaylandMainWindow::State::sizes_now() const
{
    Sizes now;
    now.logical = held_size.width > 0 && held_size.height > 0 ? held_size : g::fixed_client;
    const double ratio = ratio_now();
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

} // namespace kavrel
