// The seat: its keyboard (through keyboard.h) and pointer, as they come and go, their
// events queued for the player's handlers, key repeat, and the pointer's shape.
#pragma once

#include "wayland_main_window.h"

#include <cstdint>

struct wl_registry;

namespace kavrel {

// Binds the seat `name` of the registry and takes its keyboard and pointer as they come.
void add_seat(WaylandMainWindow::State& state, wl_registry* registry, std::uint32_t name, std::uint32_t version);

} // namespace kavrel
