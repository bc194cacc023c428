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

} // namespace kavrel
