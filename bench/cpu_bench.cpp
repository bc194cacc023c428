// What the running player costs the machine: CPU time per second of wall time in its
// states (start pace, the slowest pointer position, running with the pointer near the
// top-left corner, stopped with the pointer off the window and at three places over
// it, scrub mode with the pointer still), beside the
// floor of a plain program that shows one frame every 40 ms and sleeps in between; and
// the pace it keeps meanwhile, as the interval between frames on screen. Goals: 1 % of a
// core in every state; the interval's median 40 ms within 1 %, its 90th percentile at
// most 41.5 ms. The start pace also at each desktop scale up to 8 (Xft.dpi set to 96
// times the row's argument), where the goal is 2 %. Where scripts/bench.sh runs its own
// X server, that server's CPU shows beside each figure: on a scaled desktop it enlarges
// the frames. Needs a display with room for the window at scale 8; scripts/bench.sh
// provides one.
#include "failure.h"
#include "figures.h"
#include "player_process.h"
#include "scaled_desktop.h"
#include "screen_probe.h"

#include <X11/keysym.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using bench::Clock;
using namespace std::chrono_literals;

constexpr int frame_count = 24;
constexpr auto between_clicks = 700ms; // longer than a double click's time

// The CPU time a process has used so far, in seconds: the scheduler's own count in
// nanoseconds where the kernel keeps one, else user and system time in clock ticks.
double cpu_seconds(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    if (std::ifstream schedstat(proc + "/schedstat"); schedstat) {
        double ns = 0;
        if (schedstat >> ns)
            return ns / 1e9;
    }
    std::ifstream stat(proc + "/stat");
    std::string field;
    double user = 0, system = 0;
    for (int index = 1; stat >> field; ++index) {
        if (field.back() == ')')
            index = 2; // the command's name may hold blanks
        if (index == 14)
            user = std::stod(field);
        if (index == 15) {
            system = std::stod(field);
            break;
        }
    }
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A program in its window, watched through the probe.
struct Watched {
    bench::ScreenProbe probe;
    bench::PlayerProcess process;
    ::Window window = probe.wait_for_frame(process.pid());

    explicit Watched(const char* program, const char* argument = nullptr)
        : process((probe.move_pointer_off(), program), argument)
    {
        std::this_thread::sleep_for(300ms); // past start-up
    }
};

// The X server's process where scripts/bench.sh started it ($KAVREL_BENCH_X_SERVER),
// else 0: what the server does for the program shows beside the program's own figure.
pid_t x_server()
{
    const char* pid = std::getenv("KAVREL_BENCH_X_SERVER");
    return pid ? static_cast<pid_t>(std::atoi(pid)) : 0;
}

// Runs the benchmark's iterations, each one second of the program left alone, and
// reports its CPU time per wall time against the goal, and the X server's beside it.
void measure_cpu(benchmark::State& state, Watched& watched, double goal_pct)
{
    const pid_t server = x_server();
    double cpu = 0, server_cpu = 0, wall = 0;
    for (auto _ : state) {
        const double cpu_before = cpu_seconds(watched.process.pid());
        const double server_before = server ? cpu_seconds(server) : 0;
        const auto start = Clock::now();
        std::this_thread::sleep_for(1s);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double used = cpu_seconds(watched.process.pid()) - cpu_before;
        cpu += used;
        server_cpu += server ? cpu_seconds(server) - server_before : 0;
        wall += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["cpu_pct"] = cpu / wall * 100;
    state.counters["goal_pct"] = goal_pct;
    if (server)
        state.counters["x_server_cpu_pct"] = server_cpu / wall * 100;
}

// The intervals between frame changes on screen over `span`, in ms, watched as
// closely as the X server lets the probe look; the first change only starts the clock.
std::vector<double> frame_intervals(Watched& watched, std::chrono::milliseconds span)
{
    std::vector<double> intervals;
    int last = watched.probe.shown_frame(watched.window);
    std::optional<Clock::time_point> changed;
    const auto start = Clock::now();
    while (Clock::now() - start < span) {
        const auto before = Clock::now();
        const int now = watched.probe.shown_frame(watched.window);
        const auto seen = before + (Clock::now() - before) / 2;
        if (now < 0 || now == last)
            continue;
        // A frame missed between two looks would double an interval: only single steps count.
        if ((now - last + frame_count) % frame_count == 1 && changed)
            intervals.push_back(std::chrono::duration<double, std::milli>(seen - *changed).count());
        changed = seen;
        last = now;
    }
    return intervals;
}

// Starts the player, brings it to a state with `enter`, and measures it there.
void player_state(benchmark::State& state, double goal_pct, const std::function<void(Watched&)>& enter)
{
    std::optional<Watched> watched;
    const std::string failure = bench::failure_of([&] {
        watched.emplace(bench::program_under_test(KAVREL_PROGRAM));
        enter(*watched);
    });
    if (!failure.empty())
        return bench::fail_run(state, failure);
    measure_cpu(state, *watched, goal_pct);
}

void start_pace(benchmark::State& state)
{
    const int scale = static_cast<int>(state.range(0));
    std::optional<bench::ScaledDesktop> desktop;
    if (const std::string failure = bench::failure_of([&] { desktop.emplace(scale); }); !failure.empty())
        return bench::fail_run(state, failure);
    player_state(state, scale == 1 ? 1 : 2, [](Watched&) {});
    std::optional<Watched> watched;
    // The pace, in a run of its own: the probe's looks would show in the CPU figure.
    const std::string failure = bench::failure_of([&] {
        watched.emplace(bench::program_under_test(KAVREL_PROGRAM));
        const std::vector<double> intervals = frame_intervals(*watched, 8s);
        if (intervals.size() < 20)
            throw std::runtime_error("too few frame changes seen");
        state.counters["interval_median_ms"] = bench::median(intervals);
        state.counters["interval_p90_ms"] = bench::percentile(intervals, 0.9);
        state.counters["intervals"] = static_cast<double>(intervals.size());
    });
    if (!failure.empty())
        bench::mark_failed(state, failure);
}

// The pointer at the drawing area's last visible pixel: the largest x * y there is.
void slowest_pointer(benchmark::State& state)
{
    player_state(state, 1, [](Watched& w) {
        w.probe.move_pointer(w.window, 507, 381);
        std::this_thread::sleep_for(300ms);
    });
}

void stopped(benchmark::State& state)
{
    player_state(state, 1, [](Watched& w) {
        w.probe.key(XK_slash);
        std::this_thread::sleep_for(300ms);
    });
}

// Stopped with the pointer resting over the picture: near the top-left corner the count
// is tiny (at (3, 3) about 5 us), so a player that paced a stopped pass by its count
// alone would pump without pause.
void stopped_pointer_at(benchmark::State& state, int x, int y)
{
    player_state(state, 1, [x, y](Watched& w) {
        w.probe.move_pointer(w.window, x, y);
        std::this_thread::sleep_for(50ms);
        w.probe.key(XK_slash);
        std::this_thread::sleep_for(300ms);
    });
}

// Scrub mode on, one move to set its count, then the pointer rests.
void scrub_mode_pointer_still(benchmark::State& state)
{
    player_state(state, 1, [](Watched& w) {
        w.probe.move_pointer(w.window, 200, 100);
        std::this_thread::sleep_for(50ms);
        w.probe.click();
        std::this_thread::sleep_for(50ms);
        w.probe.move_pointer(w.window, 200, 101);
        std::this_thread::sleep_for(between_clicks);
    });
}

// Running with the pointer resting near the top-left corner, where it often rests after
// leaving the window over the title bar: a pass of 0.1 ms, far more than the display
// shows. Goals: player and X server together at most 3 % of a core at (3, 3), and no
// pace above 3 times the start pace's figure; no more pictures a second than the
// display refreshes (Xvfb names no rate: 60). The pictures in a run of their own.
void running_pointer_at(benchmark::State& state, int x, int y)
{
    const auto enter = [x, y](Watched& w) {
        w.probe.move_pointer(w.window, x, y);
        std::this_thread::sleep_for(300ms);
    };
    player_state(state, 3, enter);
    std::optional<Watched> watched;
    const std::string failure = bench::failure_of([&] {
        watched.emplace(bench::program_under_test(KAVREL_PROGRAM));
        enter(*watched);
        state.counters["pictures_per_s"] = watched->probe.count_pictures(watched->window, 10s) / 10.0;
        state.counters["pictures_goal_per_s"] = 60;
    });
    if (!failure.empty())
        bench::mark_failed(state, failure);
}

// The floor: the same frame blitted into the same window every 40 ms, asleep in between.
void floor_blit_every_40_ms(benchmark::State& state)
{
    std::optional<Watched> watched;
    const std::string failure = bench::failure_of([&] { watched.emplace(KAVREL_FLOOR_PROGRAM, "--paced"); });
    if (!failure.empty())
        return bench::fail_run(state, failure);
    measure_cpu(state, *watched, 1);
}

} // namespace

BENCHMARK(floor_blit_every_40_ms)->Iterations(5)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(start_pace)
    ->ArgName("scale")
    ->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(8)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(slowest_pointer)->Iterations(5)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(stopped)->Iterations(5)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(stopped_pointer_at, 3_3, 3, 3)->Iterations(5)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(stopped_pointer_at, 20_20, 20, 20)->Iterations(5)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(stopped_pointer_at, middle, 254, 191)->Iterations(5)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(running_pointer_at, 3_3, 3, 3)->Iterations(10)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(running_pointer_at, 100_80, 100, 80)->Iterations(10)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(scrub_mode_pointer_still)->Iterations(5)->UseManualTime()->Unit(benchmark::kSecond);
