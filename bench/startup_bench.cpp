// From the fork of the player to its first frame on screen, and its peak resident
// memory. Goals: 60 ms or less, 40 MB or less. Needs a display; scripts/bench.sh
// provides one.
#include "figures.h"
#include "player_process.h"
#include "screen_probe.h"

#include <X11/keysym.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace {

using bench::Clock;
using namespace std::chrono_literals;

constexpr double goal_ms = 60;
constexpr double memory_goal_mb = 40;

struct FirstFrame {
    int frame;
    Clock::time_point seen;
};

// Polls the pixels until a frame of the cycle shows. Frame 0 gives way to frame 1 as
// soon as the start-up pumps are done, so a poll can land after it is gone; frame 1
// then stands for it, seen a little late.
FirstFrame wait_for_first_frame(bench::ScreenProbe& probe, const bench::PlayerProcess& player)
{
    const auto deadline = player.started() + 5s;
    ::Window window = 0;
    while (Clock::now() < deadline) {
        if (!window)
            window = probe.find_window(player.pid());
        const int frame = window ? probe.shown_frame(window) : -1;
        if (frame >= 0) {
            const auto seen = Clock::now();
            if (!probe.shows_whole(window, frame))
                continue;
            return {frame, seen};
        }
        std::this_thread::sleep_for(100us);
    }
    throw std::runtime_error("no frame on screen 5 s after start");
}

void start_to_first_frame(benchmark::State& state)
{
    bench::ScreenProbe probe;
    std::vector<double> times_ms;
    double peak_kb = 0;
    int frame1_first = 0;
    for (auto _ : state) {
        probe.move_pointer_off(); // the pointer over the window would set the pace
        bench::PlayerProcess player(bench::program_under_test(KAVREL_PROGRAM));
        const FirstFrame first = wait_for_first_frame(probe, player);
        const double ms = std::chrono::duration<double, std::milli>(first.seen - player.started()).count();
        times_ms.push_back(ms);
        state.SetIterationTime(ms / 1e3);
        frame1_first += first.frame != 0;

        std::this_thread::sleep_for(300ms); // well into playback
        peak_kb = std::max(peak_kb, static_cast<double>(player.peak_resident_kb()));
        probe.key(XK_Escape);
        peak_kb = std::max(peak_kb, static_cast<double>(player.wait_for_end(2s)));
    }
    state.counters["median_ms"] = bench::median(times_ms);
    state.counters["p90_ms"] = bench::percentile(times_ms, 0.9);
    state.counters["goal_ms"] = goal_ms;
    state.counters["ratio"] = bench::median(times_ms) / goal_ms;
    state.counters["frame1_first"] = frame1_first;
    state.counters["peak_MB"] = peak_kb / 1024;
    state.counters["memory_goal_MB"] = memory_goal_mb;
    state.counters["memory_ratio"] = peak_kb / 1024 / memory_goal_mb;
}

} // namespace

BENCHMARK(start_to_first_frame)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
