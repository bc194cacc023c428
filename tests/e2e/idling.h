// How a playing program spends the time between its pictures, counted rather than
// timed or sampled: the pictures of its record over a span, and the context switches of
// its main thread as the kernel counts them. A program that sleeps between pictures
// gives up the processor of its own accord at least once a picture and is seldom taken
// off it; one that spins through its count gives it up seldom, and wherever another
// program wants the processor it is taken off it many times a picture. The scheduler's
// account of the thread's time says the same whatever else runs: a count that spins is
// never asleep. The X11 player's and the Windows program's idle rows read these.
#pragma once

#include "child_process.h"
#include "picture_record.h"

#include <chrono>
#include <ostream>
#include <thread>

namespace kavrel::e2e {

struct Idling {
    long pictures = 0;
    ChildProcess::Switches switches;
    double seconds = 0;
    double cpu_seconds = 0; // for the reader only: the CPU is measured in bench/
    double waiting_seconds = 0; // runnable, on a run queue

    // The share of the span its main thread slept: neither on a processor nor waiting for
    // one. A count that spins never sleeps, however busy the machine is.
    double asleep_share() const { return seconds > 0 ? 1 - (cpu_seconds + waiting_seconds) / seconds : 0; }
};

// Counts over `span` while `program` plays.
inline Idling count_idling(const ChildProcess& program, const PictureRecord& record, std::chrono::milliseconds span)
{
    Idling idling;
    const ChildProcess::Schedule schedule_before = program.schedule();
    const ChildProcess::Switches before = program.switches();
    const RecordTime from = record.now();
    std::this_thread::sleep_for(span);
    const RecordTime to = record.now();
    const ChildProcess::Switches after = program.switches();
    const ChildProcess::Schedule schedule_after = program.schedule();
    idling.cpu_seconds = schedule_after.running - schedule_before.running;
    idling.waiting_seconds = schedule_after.waiting - schedule_before.waiting;
    idling.seconds = std::chrono::duration<double>(to - from).count();
    idling.switches = {after.voluntary - before.voluntary, after.involuntary - before.involuntary};
    for (const Shown& picture : record.read())
        idling.pictures += picture.real > from && picture.real <= to;
    return idling;
}

inline std::ostream& operator<<(std::ostream& out, const Idling& idling)
{
    const double pictures = idling.pictures > 0 ? static_cast<double>(idling.pictures) : 1;
    return out << "over " << idling.seconds << " s: " << idling.pictures << " pictures; a picture "
               << static_cast<double>(idling.switches.voluntary) / pictures << " voluntary and "
               << static_cast<double>(idling.switches.involuntary) / pictures << " involuntary switches; CPU "
               << idling.cpu_seconds / idling.seconds * 100 << " % of a core; asleep " << idling.asleep_share() * 100
               << " % of the time";
}

} // namespace kavrel::e2e
