// The pacing count: the program's count step driven exactly as FrameDelay drives it,
// begin and then k + 1 steps, against the k + 1 steps times 40 ns it should take.
// Goal: within 3 %.
#include "count_step.h"
#include "figures.h"
#include "step_clock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using ProgramStep = kavrel::BasicClockStep<kavrel::StepClock>; // as main() builds it

double count_seconds(double k)
{
    ProgramStep step;
    const auto start = Clock::now();
    step.begin();
    for (double counter = 0; counter <= k; counter += 1)
        step.step();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The mean error says whether the pace holds over many counts; the median, whether a
// typical count does when the machine is busy; the worst, how far one preempted at
// its very end can overrun.
void clock_step_count(benchmark::State& state)
{
    const auto k = static_cast<double>(state.range(0));
    const double expected = (k + 1) * std::chrono::duration<double>(ProgramStep::step_time).count();
    double total = 0;
    std::vector<double> errors;
    for (auto _ : state) {
        const double measured = count_seconds(k);
        state.SetIterationTime(measured);
        total += measured;
        errors.push_back(std::abs(measured / expected - 1) * 100);
    }
    const double mean = total / static_cast<double>(state.iterations());
    state.counters["expected_ms"] = expected * 1e3;
    state.counters["ratio"] = mean / expected;
    state.counters["error_pct"] = (mean / expected - 1) * 100;
    state.counters["median_error_pct"] = bench::median(errors);
    state.counters["worst_error_pct"] = *std::max_element(errors.begin(), errors.end());
    state.counters["goal_pct"] = 3;
}

} // namespace

BENCHMARK(clock_step_count)
    ->ArgName("k")
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Arg(3'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
