// What the player costs as a native Wayland client under a private headless sway (the
// Wayland tests' own, with their virtual keyboard and pointer): CPU time per second of
// wall time at the start pace, stopped, in scrub mode with the pointer still, and
// running with the pointer at (3, 3) and (100, 80) (goal there: at most 3 times the
// start pace's figure), the
// compositor's beside it (it reads every newly attached buffer), and the player's peak
// resident memory and the frames' shared memory, at output scales 1, 1.5 and 2, and
// across a change of the output's scale from 1 to 2 while it runs. Goals: the player
// at most 1 % of a core at the start pace, peak resident plus the frames' shared
// memory at most 35 MB at scale 1 and 100 MB at scale 2, also across the change.
// Full screen at the start pace on outputs of 1600 x 1200 and 3840 x 2160 (no pointer
// on the seat, so nothing changes the pace), from 1.5 s after the window went full
// screen, as the other rows measure from 1.5 s after their command: the player's CPU (goals: at most 3 times
// the windowed start pace's at 1600 x 1200, at most 5 % of a core at 3840 x 2160) and
// the peak of the frames' shared memory; and the frames' shared memory once the window
// has left full screen again (goal: the windowed figure).
// Also counts the graphics libraries mapped in the player (there should be none), and
// gives the same player on X11 (a private Xvfb) beside it.
#include "compositor_files.h"
#include "sway.h"
#include "wayland_window.h"
#include "xvfb.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using kavrel::e2e::ChildProcess;
using kavrel::e2e::Sway;
using kavrel::e2e::VirtualInput;

double cpu_seconds(pid_t pid)
{
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = 0;
    return schedstat >> ns ? ns / 1e9 : 0;
}

std::string proc_file(pid_t pid, const char* name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
    return {std::istreambuf_iterator<char>(in), {}};
}

long peak_resident_kb(pid_t pid)
{
    const std::string status = proc_file(pid, "status");
    const std::size_t at = status.find("VmHWM:");
    return at == std::string::npos ? 0 : std::stol(status.substr(at + 6));
}

// The frames' shared memory the player maps now, in MB: the mappings of its memory
// files for the compositor.
double frames_shared_mb(pid_t pid)
{
    std::istringstream maps(proc_file(pid, "maps"));
    double bytes = 0;
    for (std::string line; std::getline(maps, line);) {
        unsigned long from = 0, to = 0;
        if (line.find("memfd:kavrel-frames") != std::string::npos && std::sscanf(line.c_str(), "%lx-%lx", &from, &to) == 2)
            bytes += static_cast<double>(to - from);
    }
    return bytes / (1024 * 1024);
}

// The memory counters of a player: its peak resident memory, the frames' shared
// memory, and how many graphics libraries it maps.
void memory_counters(benchmark::State& state, pid_t pid)
{
    state.counters["peak_MB"] = static_cast<double>(peak_resident_kb(pid)) / 1024;
    // The part of the resident memory now that is shared memory: the frames drawn.
    const std::string status = proc_file(pid, "status");
    const std::size_t at = status.find("RssShmem:");
    state.counters["shm_resident_MB"] = at == std::string::npos ? 0 : std::stod(status.substr(at + 9)) / 1024;
    state.counters["frames_shm_MB"] = frames_shared_mb(pid);
    const std::string graphics = kavrel::e2e::graphics_libraries_in(proc_file(pid, "maps"));
    state.counters["graphics_libs"] = static_cast<double>(std::count(graphics.begin(), graphics.end(), ' '));
}

enum class State { start_pace, stopped, scrub, at_3_3, at_100_80, scale_1_to_2, fullscreen, left_fullscreen };

bool fullscreen(Sway& sway, bool on)
{
    sway.message({"[app_id=kavrel]", "fullscreen", on ? "enable" : "disable"});
    for (int tries = 0; tries < 100; ++tries) {
        const std::optional<kavrel::e2e::TreeWindow> window = sway.player_window();
        if (window && (window->rect.width > 512) == on)
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// One player under its own sway at the scale of the row's first argument (in
// hundredths), its output the size of the second and third where given (else 1600 x
// 1200), brought to `state` and measured there.
void player_on_sway(benchmark::State& state, State in)
{
    const double scale = static_cast<double>(state.range(0)) / 100;
    const bool full = in == State::fullscreen || in == State::left_fullscreen;
    const kavrel::e2e::OutputSize size =
        full ? kavrel::e2e::OutputSize{static_cast<int>(state.range(1)), static_cast<int>(state.range(2))}
             : kavrel::e2e::OutputSize{};
    std::optional<Sway> sway;
    std::optional<VirtualInput> input;
    std::optional<ChildProcess> player;
    double peak_frames_mb = 0;
    try {
        sway.emplace(scale, std::vector<double>{}, size);
        kavrel::e2e::Environment environment = sway->client_environment();
        player.emplace(KAVREL_EXECUTABLE, std::vector<std::string>{"kavrel"}, "", environment, sway->scratch() + "/kavrel.log");
        std::optional<kavrel::e2e::TreeWindow> window;
        for (int tries = 0; tries < 200 && !(window = sway->player_window()); ++tries)
            std::this_thread::sleep_for(100ms);
        if (!window)
            throw std::runtime_error("no window");
        // Full screen has no pointer on the seat: one over the window would set a pace.
        if (!full)
            input.emplace(*sway);
        const kavrel::e2e::LayoutRect layout = sway->layout();
        const auto move = [&](int x, int y) {
            input->send("move " + std::to_string(window->rect.x + x) + " " + std::to_string(window->rect.y + y) + " " +
                        std::to_string(layout.width) + " " + std::to_string(layout.height));
        };
        if (in == State::stopped)
            input->send("type /");
        if (in == State::scrub) {
            // Scrub mode on, then one move, which stops the run: a click alone leaves it going.
            move(200, 100);
            input->send("click");
            std::this_thread::sleep_for(100ms);
            move(200, 101);
        }
        // Running with the pointer near the top-left corner: passes far faster than the
        // output refreshes (the drawing area starts 2 pixels in).
        if (in == State::at_3_3)
            move(2 + 3, 2 + 3);
        if (in == State::at_100_80)
            move(2 + 100, 2 + 80);
        if (full && !fullscreen(*sway, true))
            throw std::runtime_error("not full screen");
        std::this_thread::sleep_for(1500ms); // past start-up and the command
        if (in == State::scale_1_to_2) {
            // Long enough for every frame to have shown at the new scale.
            sway->message({"output", "*", "scale", "2"});
            std::this_thread::sleep_for(2000ms);
        }
        if (in == State::left_fullscreen) {
            for (int i = 0; i < 20; ++i, std::this_thread::sleep_for(100ms))
                peak_frames_mb = std::max(peak_frames_mb, frames_shared_mb(player->pid()));
            if (!fullscreen(*sway, false))
                throw std::runtime_error("still full screen");
            std::this_thread::sleep_for(1000ms);
        }
        if (!player->running())
            throw std::runtime_error("the player ended");
    } catch (const std::exception& error) {
        for (auto _ : state)
            state.SetIterationTime(0);
        state.SkipWithError(error.what());
        return;
    }
    const pid_t compositor = sway->pid();
    double cpu = 0, sway_cpu = 0, wall = 0;
    for (auto _ : state) {
        const double before = cpu_seconds(player->pid()), sway_before = cpu_seconds(compositor);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(100ms);
            if (in == State::fullscreen)
                peak_frames_mb = std::max(peak_frames_mb, frames_shared_mb(player->pid()));
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += cpu_seconds(player->pid()) - before;
        sway_cpu += cpu_seconds(compositor) - sway_before;
        wall += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["cpu_pct"] = cpu / wall * 100;
    state.counters["sway_cpu_pct"] = sway_cpu / wall * 100;
    memory_counters(state, player->pid());
    if (full)
        state.counters["peak_frames_shm_MB"] = peak_frames_mb;
    if (!player->running())
        state.SkipWithError("the player ended");
    input.reset();
    player.reset();
}

// The same player on X11 at the start pace, for comparison: a private Xvfb.
void player_on_x11(benchmark::State& state)
{
    std::optional<kavrel::e2e::Xvfb> xvfb;
    std::optional<ChildProcess> player;
    try {
        xvfb.emplace();
        player.emplace(KAVREL_EXECUTABLE, std::vector<std::string>{"kavrel"}, xvfb->display(), kavrel::e2e::Environment{});
        std::this_thread::sleep_for(2000ms); // past start-up
        if (!player->running())
            throw std::runtime_error("the player ended");
    } catch (const std::exception& error) {
        for (auto _ : state)
            state.SetIterationTime(0);
        state.SkipWithError(error.what());
        return;
    }
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double before = cpu_seconds(player->pid());
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(1s);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += cpu_seconds(player->pid()) - before;
        wall += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["cpu_pct"] = cpu / wall * 100;
    memory_counters(state, player->pid());
    player.reset();
}

BENCHMARK_CAPTURE(player_on_sway, start_pace, State::start_pace)
    ->Arg(100)->Arg(150)->Arg(200)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(player_on_sway, stopped, State::stopped)
    ->Arg(100)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(player_on_sway, scrub, State::scrub)
    ->Arg(100)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(player_on_sway, running_at_3_3, State::at_3_3)
    ->Arg(100)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(player_on_sway, running_at_100_80, State::at_100_80)
    ->Arg(100)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(player_on_sway, scale_1_to_2, State::scale_1_to_2)
    ->Arg(100)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
// Full screen at scale 1 and 2 on outputs of 1600 x 1200 and 3840 x 2160.
BENCHMARK_CAPTURE(player_on_sway, fullscreen, State::fullscreen)
    ->Args({100, 1600, 1200})->Args({100, 3840, 2160})->Args({200, 3840, 2160})
    ->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(player_on_sway, left_fullscreen, State::left_fullscreen)
    ->Args({100, 1600, 1200})->Args({100, 3840, 2160})->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(player_on_x11)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
