// Failures of the benchmarks that drive a live player. The benchmark library cannot
// aggregate repetitions when one of them leaves its loop early, so a failed run lets
// its loop run out empty and is then marked as failed; the report shows the reason.
#pragma once

#include <benchmark/benchmark.h>

#include <exception>
#include <string>

namespace bench {

// What `work` threw, or nothing.
template <typename Work> std::string failure_of(Work&& work)
{
    try {
        work();
        return {};
    } catch (const std::exception& error) {
        return error.what();
    }
}

// Marks a run as failed once its loop has run out.
inline void mark_failed(benchmark::State& state, const std::string& why)
{
    state.SkipWithError(why.c_str());
}

// Fails a run before its loop has begun.
inline void fail_run(benchmark::State& state, const std::string& why)
{
    for (auto _ : state)
        state.SetIterationTime(0);
    mark_failed(state, why);
}

} // namespace bench
