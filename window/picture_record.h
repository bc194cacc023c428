// The record of pictures. Where the environment variable KAVREL_RECORD names a file,
// the player writes a line to it for every picture it sets on the surface:
//
//     FRAME MODEL REAL
//
// the frame (0 to 23), the model time the player gave the picture and the time it was
// set, after the window had it drawn, both in nanoseconds on the window's own clock
// (on Linux the system's monotonic clock). It is a diagnostic for whoever studies the
// timing, and what the end-to-end tests judge order and pace by. Each line goes out in
// one write of its own: the program ends with _Exit or ExitProcess, so nothing may
// wait in a buffer.
//
// On Windows the window's clock is the performance counter, whose start is the
// system's own, so the record begins there with one more line,
//
//     clock COUNTER WALL
//
// the counter's time and the system's wall-clock time (nanoseconds since 1970) read
// together: a reader on another clock, such as a test on the Linux machine running the
// program under Wine, relates the two through the wall clock.
#pragma once

#include "window.h"

#include <cstdio>

namespace kavrel {

inline constexpr const char* record_variable = "KAVREL_RECORD";

struct RecordLine {
    char text[64];
    int length;
};

inline RecordLine record_line(int frame, Time model, Time real)
{
    RecordLine line{};
    line.length = std::snprintf(line.text, sizeof line.text, "%d %lld %lld\n", frame,
                                static_cast<long long>(model.count()), static_cast<long long>(real.count()));
    return line;
}

// The first line of a record written on Windows: `counter` and `wall` read together.
inline RecordLine clock_line(Time counter, long long wall)
{
    RecordLine line{};
    line.length = std::snprintf(line.text, sizeof line.text, "clock %lld %lld\n",
                                static_cast<long long>(counter.count()), wall);
    return line;
}

} // namespace kavrel
