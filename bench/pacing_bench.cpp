// The pacing count: the program's sleep to the end of a count, for k + 1 steps, against
// the k + 1 steps times 40 ns it should take. Goal: within 3 %. Each count with a
// sleep of its own, and counts one after another with one sleep, as the program keeps
// it for the whole run (it learns how late the system wakes).
#include "figures.h"
#include "pace.h"
#include "precise_sleep.h"
#include "step_clock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using ProgramStep = kavrel::PreciseSleep<kavrel::StepClock>; // as the window keeps it

double count_seconds(ProgramStep& step, double k)
{
    const auto start = Clock::now();
    step.until(kavrel::StepClock::now() + kavrel::step_time * static_cast<long long>(kavrel::count_steps(k)));
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The mean error says whether the pace holds over many counts; the median, whether a
// typical count does when the machine is busy; the worst, how far one preempted at
// its very end can overrun.
void clock_step_count(benchmark::State& state)
{
    const auto k = static_cast<double>(state.range(0));
    const double expected = (k + 1) * std::chrono::duration<double>(kavrel::step_time).count();
    const bool kept = state.range(1) != 0;
    std::optional<ProgramStep> run_step;
    double total = 0;
    std::vector<double> errors;
    for (auto _ : state) {
        if (!kept || !run_step)
            run_step.emplace();
        const double measured = count_seconds(*run_step, k);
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
    ->ArgNames({"k", "kept"})
    ->ArgsProduct({{10'000, 100'000, 1'000'000, 3'000'000}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
