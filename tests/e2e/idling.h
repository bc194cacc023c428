// How a playing program spends the time between its pictures, counted rather than
// timed: the pictures reaching its window, how often it woke, and how many of a
// series of looks found it waiting. The X11 player's and the Windows program's idle
// rows read the same counts.
#pragma once

#include "child_process.h"
#include "x_session.h"

#include <chrono>
#include <future>
#include <ostream>

namespace kavrel::e2e {

struct Idling {
    static constexpr int looks = 300; // 10 ms apart
    int pictures = 0;
    long wake_ups = 0;
    int found_waiting = 0;
    double seconds = 0;
    double cpu_seconds = 0; // for the reader only: the CPU is measured in bench/
};

// Counts over 3 s while `program` plays in `window`.
inline Idling count_idling(const ChildProcess& program, XSession& x, WindowId window)
{
    Idling idling;
    const double cpu_before = program.cpu_seconds();
    const long wake_ups_before = program.wake_ups();
    const auto start = std::chrono::steady_clock::now();
    auto waiting = std::async(std::launch::async,
                              [&] { return program.looks_asleep(Idling::looks, std::chrono::milliseconds(10)); });
    idling.pictures = x.count_drawings(window, {400, 300}, std::chrono::milliseconds(3000));
    idling.found_waiting = waiting.get();
    idling.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    idling.wake_ups = program.wake_ups() - wake_ups_before;
    idling.cpu_seconds = program.cpu_seconds() - cpu_before;
    return idling;
}

inline std::ostream& operator<<(std::ostream& out, const Idling& idling)
{
    return out << "over " << idling.seconds << " s: " << idling.pictures << " pictures, " << idling.wake_ups
               << " wake-ups, found waiting " << idling.found_waiting << " times of " << Idling::looks << "; CPU "
               << idling.cpu_seconds / idling.seconds * 100 << " % of a core";
}

} // namespace kavrel::e2e
