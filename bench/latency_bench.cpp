// From a key press or pointer move to the first frame on screen that shows its
// effect, at the start pace (k = 1000000) and in scrub mode (k = 10000). The floor is
// one pass of the loop, measured in the same run from the frames going by; the goal
// is no more than one pass plus 1 ms. Needs a display; scripts/bench.sh provides one.
#include "failure.h"
#include "figures.h"
#include "player_process.h"
#include "screen_probe.h"

#include <X11/keysym.h>
#include <benchmark/benchmark.h>

#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

namespace {

using bench::Clock;
using namespace std::chrono_literals;

constexpr int frame_count = 24;
// Longer than the toolkit's double-click time, so two clicks stay two clicks.
constexpr auto between_clicks = 700ms;

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The player running in its window, watched through the probe.
struct Watched {
    bench::ScreenProbe probe;
    bench::PlayerProcess player{(probe.move_pointer_off(), bench::program_under_test(KAVREL_PROGRAM))};
    ::Window window = 0;
    // Between two looks at the pixels: each look costs the X server a copy, and on two
    // cores a probe that never rests slows down the very player it watches.
    std::chrono::microseconds poll_gap;

    explicit Watched(std::chrono::microseconds gap) : window(probe.wait_for_frame(player.pid())), poll_gap(gap) {}
    ~Watched()
    {
        probe.key(XK_Escape);
        try {
            player.wait_for_end(2s);
        } catch (const std::exception&) {
            // killed by the process object instead
        }
    }

    // One look at the pixels; their count and cost show how much of a latency is the
    // probe's own.
    int frame()
    {
        const auto start = Clock::now();
        const int shown = probe.shown_frame(window);
        look_ms += ms_since(start);
        ++looks;
        return shown;
    }
    double look_ms = 0;
    int looks = 0;

    // The mean length of a pass while the player runs: frames advanced over a span of
    // time. Polls come far closer than 24 passes, so no wrap of the cycle is missed.
    double pass_ms(std::chrono::milliseconds span)
    {
        int last = frame(), advanced = 0;
        const auto start = Clock::now();
        while (Clock::now() - start < span) {
            const int now = frame();
            if (now >= 0 && last >= 0)
                advanced += (now - last + frame_count) % frame_count;
            if (now >= 0)
                last = now;
            std::this_thread::sleep_for(poll_gap);
        }
        if (advanced == 0)
            throw std::runtime_error("the player does not run");
        return ms_since(start) / advanced;
    }

    // Polls until `expected` shows, `backward_of_last` meaning one frame back from the
    // one last seen (the player may still run forward until the command acts). Returns
    // the time from `sent`, or a negative number after `timeout`.
    double until_shown(int expected, bool backward_of_last, int last, Clock::time_point sent,
                       std::chrono::milliseconds timeout)
    {
        while (Clock::now() - sent < timeout) {
            const int now = frame();
            if (backward_of_last ? now == (last + frame_count - 1) % frame_count : now == expected)
                return ms_since(sent);
            if (now >= 0)
                last = now;
            std::this_thread::sleep_for(poll_gap);
        }
        return -1;
    }
};

void report(benchmark::State& state, const Watched& watched, const std::vector<double>& latencies_ms,
            double pass_ms, int lost)
{
    const double goal = pass_ms + 1;
    state.counters["look_ms"] = watched.look_ms / watched.looks;
    state.counters["pass_ms"] = pass_ms;
    state.counters["median_ms"] = bench::median(latencies_ms);
    state.counters["p90_ms"] = bench::percentile(latencies_ms, 0.9);
    state.counters["goal_ms"] = goal;
    state.counters["ratio"] = bench::percentile(latencies_ms, 0.9) / goal;
    state.counters["lost"] = lost;
}

// "/" stops the start-pace player one frame back, and steps the stopped one back again.
void key_to_frame_at_start_pace(benchmark::State& state)
{
    std::optional<Watched> started;
    double pass = 0;
    const std::string failure = bench::failure_of([&] {
        started.emplace(200us);
        pass = started->pass_ms(500ms);
    });
    if (!failure.empty())
        return bench::fail_run(state, failure);
    Watched& watched = *started;
    std::mt19937 random(1);
    std::uniform_real_distribution<double> phase(0, pass);
    std::vector<double> latencies;
    int lost = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(phase(random)));
        const int last = watched.frame();
        const auto sent = Clock::now();
        watched.probe.key(XK_slash);
        const double ms = watched.until_shown(-1, true, last, sent, 1s);
        if (ms < 0) {
            ++lost;
            state.SetIterationTime(1);
            continue;
        }
        latencies.push_back(ms);
        state.SetIterationTime(ms / 1e3);
    }
    report(state, watched, latencies, pass, lost);
}

// Switches scrub mode on and stops the player there, pointer at row `y` and below.
// On the way, returns the pass at the scrub count, measured with scrub mode off again,
// where the count stays 10000 and the player runs.
double enter_scrub_mode(Watched& watched, int& y)
{
    auto& probe = watched.probe;
    probe.move_pointer(watched.window, 200, y);
    std::this_thread::sleep_for(50ms);
    probe.click(); // scrub mode on
    std::this_thread::sleep_for(50ms);
    probe.move_pointer(watched.window, 200, ++y); // count 10000, one step, stopped
    std::this_thread::sleep_for(between_clicks);
    probe.click(); // scrub mode off: the start state comes back, running at count 10000
    const double pass = watched.pass_ms(300ms);
    std::this_thread::sleep_for(between_clicks);
    probe.click(); // scrub mode on again
    std::this_thread::sleep_for(50ms);
    probe.move_pointer(watched.window, 200, ++y);
    std::this_thread::sleep_for(50ms);
    return pass;
}

// In scrub mode each pointer move steps the stopped player one frame: down forward,
// up back.
void move_to_frame_in_scrub_mode(benchmark::State& state)
{
    std::optional<Watched> started;
    int y = 100;
    double pass = 0;
    const std::string failure = bench::failure_of([&] {
        started.emplace(50us);
        pass = enter_scrub_mode(*started, y);
    });
    if (!failure.empty())
        return bench::fail_run(state, failure);
    Watched& watched = *started;

    std::mt19937 random(1);
    std::uniform_real_distribution<double> wait_ms(2, 10);
    std::vector<double> latencies;
    int lost = 0;
    bool down = true;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(wait_ms(random)));
        const int last = watched.frame();
        const int expected = (last + (down ? 1 : frame_count - 1)) % frame_count;
        y += down ? 1 : -1;
        const auto sent = Clock::now();
        watched.probe.move_pointer(watched.window, 200, y);
        const double ms = last < 0 ? -1 : watched.until_shown(expected, false, last, sent, 200ms);
        down = !down;
        if (ms < 0) {
            ++lost;
            state.SetIterationTime(0.2);
            continue;
        }
        latencies.push_back(ms);
        state.SetIterationTime(ms / 1e3);
    }
    report(state, watched, latencies, pass, lost);
}

} // namespace

BENCHMARK(key_to_frame_at_start_pace)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(move_to_frame_in_scrub_mode)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);
