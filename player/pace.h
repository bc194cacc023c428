// The loop's time. A pass lasts its own fixed time plus k + 1 steps of 40 ns, on a
// model clock that the real one follows, so the pace is the same on every machine and
// in every browser however long the picture change and the pump really take.
#pragma once

#include "window.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace kavrel {

using namespace std::chrono_literals;

// One step of FrameDelay's count: 1000001 of them are the start pace's 40 ms.
inline constexpr Time step_time = 40ns;

// A pass's own time beside its count: the fastest pace is one pass of this (with no
// step, or one). Chosen so that a 60 Hz display, showing every 245th pass of the
// fastest pace, shows the assembly 5 frames further on at each refresh: a fast turn
// the right way round (likewise at 75, 120 and 144 Hz), where a display sampling a
// turn of 24 frames could as well show one that seems to stand or run backward.
inline constexpr Time pass_time = 68us;

// A wake-up later than this behind the model (the machine was busy, the process
// stopped, the page hidden) is not made up: the model slips instead, so that the
// player goes on from where it was rather than jumping ahead.
inline constexpr Time most_made_up = 10ms;

// Where the platform does not say how often its display refreshes.
inline constexpr Time usual_refresh = Time(1'000'000'000 / 60);

// The steps of a count from 0 up to k inclusive, adding 1 at a time: k + 1 for a whole
// k of 0 or more, the whole part plus 1 for a fractional one, none for a negative k
// (or a NaN, which no comparison holds for). A double counter stops counting exactly
// at 2^53, so no count goes further.
inline std::uint64_t count_steps(double k)
{
    constexpr double exact_limit = 9007199254740992.0; // 2^53
    if (!(k >= 0))
        return 0;
    return static_cast<std::uint64_t>(std::min(std::floor(k), exact_limit)) + 1;
}

// A pass's whole length for the count of `k`. The largest count, 2^53 steps, lasts
// about 11 years: still well within a Time.
inline Time pass_length(double k) { return pass_time + step_time * static_cast<Time::rep>(count_steps(k)); }

} // namespace kavrel
