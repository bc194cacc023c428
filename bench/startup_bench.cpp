// From the fork of the player to its first frame on screen, and its peak resident
// memory, at each desktop scale (the row's argument; Xft.dpi set to 96 times it).
// Goals: 60 ms or less and 40 MB or less unscaled; 0.5 s and 100 MB at every scale up
// to 8. The floor, timed the same way in the same run, is a bare program that only
// puts frame 0 on screen, unscaled, with the same toolkit and decoder. Needs a display
// with room for the window at scale 8; scripts/bench.sh provides one.
#include "failure.h"
#include "figures.h"
#include "player_process.h"
#include "scaled_desktop.h"
#include "screen_probe.h"

#include <X11/keysym.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

using bench::Clock;
using namespace std::chrono_literals;

struct Goals {
    double ms;
    double memory_mb;
};
constexpr Goals unscaled_goals{60, 40};
constexpr Goals scaled_goals{500, 100};

struct FirstFrame {
    int frame;
    double ms; // from the fork
};

// Polls the pixels until a frame of the cycle shows in full. The player's frame 0
// gives way to frame 1 as soon as the start-up pumps are done, so a poll can land
// after it is gone; frame 1 then stands for it, seen at most a few pumps late.
FirstFrame wait_for_first_frame(bench::ScreenProbe& probe, const bench::PlayerProcess& process)
{
    const auto deadline = process.started() + 10s; // a slow start is a figure to report, not a failure
    ::Window window = 0;
    while (Clock::now() < deadline) {
        if (!window)
            window = probe.find_window(process.pid());
        const int frame = window ? probe.shown_frame(window) : -1;
        if (frame >= 0) {
            const auto seen = Clock::now();
            if (probe.shows_whole(window, frame))
                return {frame, std::chrono::duration<double, std::milli>(seen - process.started()).count()};
        }
        std::this_thread::sleep_for(100us);
    }
    throw std::runtime_error("no frame on screen 10 s after start");
}

double floor_ms(bench::ScreenProbe& probe)
{
    bench::PlayerProcess floor(KAVREL_FLOOR_PROGRAM);
    return wait_for_first_frame(probe, floor).ms; // ended by the process object
}

struct PlayerStart {
    FirstFrame first;
    double peak_kb;
};

PlayerStart player_start(bench::ScreenProbe& probe)
{
    bench::PlayerProcess player(bench::program_under_test(KAVREL_PROGRAM));
    const FirstFrame first = wait_for_first_frame(probe, player);
    std::this_thread::sleep_for(300ms); // well into playback
    double peak_kb = static_cast<double>(player.peak_resident_kb());
    probe.key(XK_Escape);
    peak_kb = std::max(peak_kb, static_cast<double>(player.wait_for_end(2s)));
    return {first, peak_kb};
}

// Floor and player take turns at going first, so a busy moment falls on both alike.
void start_to_first_frame(benchmark::State& state)
{
    const int scale = static_cast<int>(state.range(0));
    const Goals goals = scale == 1 ? unscaled_goals : scaled_goals;
    std::optional<bench::ScaledDesktop> desktop;
    std::optional<bench::ScreenProbe> probe;
    std::string failure = bench::failure_of([&] {
        desktop.emplace(scale);
        probe.emplace();
        probe->move_pointer_off(); // a pointer over the window would set the pace
    });
    if (!failure.empty())
        return bench::fail_run(state, failure);

    std::vector<double> ours_ms, floors_ms;
    double peak_kb = 0;
    int frame1_first = 0;
    bool floor_first = true;
    for (auto _ : state) {
        if (!failure.empty()) {
            state.SetIterationTime(0);
            continue;
        }
        PlayerStart start{};
        double floor = 0;
        failure = bench::failure_of([&] {
            if (floor_first)
                floor = floor_ms(*probe);
            start = player_start(*probe);
            if (!floor_first)
                floor = floor_ms(*probe);
        });
        floor_first = !floor_first;
        if (!failure.empty()) {
            state.SetIterationTime(0);
            continue;
        }

        floors_ms.push_back(floor);
        ours_ms.push_back(start.first.ms);
        state.SetIterationTime(start.first.ms / 1e3);
        frame1_first += start.first.frame != 0;
        peak_kb = std::max(peak_kb, start.peak_kb);
    }
    if (!failure.empty())
        return bench::mark_failed(state, failure);

    const double median = bench::median(ours_ms);
    state.counters["floor_ms"] = bench::median(floors_ms);
    state.counters["median_ms"] = median;
    state.counters["p90_ms"] = bench::percentile(ours_ms, 0.9);
    state.counters["floor_ratio"] = median / bench::median(floors_ms);
    state.counters["goal_ms"] = goals.ms;
    state.counters["goal_ratio"] = median / goals.ms;
    state.counters["frame1_first"] = frame1_first;
    state.counters["peak_MB"] = peak_kb / 1024;
    state.counters["memory_goal_MB"] = goals.memory_mb;
    state.counters["memory_ratio"] = peak_kb / 1024 / goals.memory_mb;
}

} // namespace

BENCHMARK(start_to_first_frame)
    ->ArgName("scale")
    ->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(8)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
