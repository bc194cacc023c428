// Order statistics of a set of timings, and the figures of a run against its floor.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// The value below which `fraction` of the samples lie (nearest rank); 0 for none.
inline double percentile(std::vector<double> samples, double fraction)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

inline double median(const std::vector<double>& samples) { return percentile(samples, 0.5); }

// Mean times per iteration of ours and of the floor measured beside it, in `unit`
// ("ms" or "us"), their ratio and the goal for it.
inline void report_against_floor(benchmark::State& state, double ours_total, double floor_total,
                                 const char* unit, double goal_ratio)
{
    const double scale = std::string_view(unit) == "ms" ? 1e3 : 1e6;
    const auto n = static_cast<double>(state.iterations());
    state.counters[std::string("floor_") + unit] = floor_total / n * scale;
    state.counters[std::string("ours_") + unit] = ours_total / n * scale;
    state.counters["ratio"] = ours_total / floor_total;
    state.counters["goal_ratio"] = goal_ratio;
}

} // namespace bench
