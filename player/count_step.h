// One step of the pacing count in FrameDelay. The step is a seam of its own so that
// tests count steps instead of waiting for them.
#pragma once

#include <chrono>

namespace kavrel {

class CountStep {
public:
    virtual void begin() = 0; // before the first step of a count
    virtual void step() = 0;

protected:
    ~CountStep() = default;
};

// Each step ends 40 ns after the one before, measured on a monotonic clock, so the
// pace is the same on any machine: 1000001 steps take 40 ms, which with the picture
// change and the pump makes about 24 frames a second, one turn a second.
// The deadline moves by a fixed amount per step, so time lost to a preemption is
// made up by the steps that follow instead of stretching the count. A step reads the
// clock only while the last reading is short of its deadline: where a reading costs
// more than a step (or the clock ticks coarsely), the steps it covers pass at once.
template <typename Clock> class BasicClockStep final : public CountStep {
public:
    static constexpr std::chrono::nanoseconds step_time{40};

    void begin() override { deadline_ = reading_ = Clock::now(); }
    void step() override
    {
        deadline_ += step_time;
        while (reading_ < deadline_)
            reading_ = Clock::now();
    }

private:
    typename Clock::time_point deadline_{};
    typename Clock::time_point reading_{};
};

using ClockStep = BasicClockStep<std::chrono::steady_clock>;

} // namespace kavrel
