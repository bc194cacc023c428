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

// Each step ends 40 ns after the one before, measured on the monotonic clock, so the
// pace is the same on any machine: 1000001 steps take 40 ms, 24 frames a second.
// The deadline moves by a fixed amount per step, so time lost to a preemption is
// made up by the steps that follow instead of stretching the count.
class ClockStep final : public CountStep {
public:
    static constexpr std::chrono::nanoseconds step_time{40};

    void begin() override { deadline_ = Clock::now(); }
    void step() override
    {
        deadline_ += step_time;
        while (Clock::now() < deadline_) {
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline_{};
};

} // namespace kavrel
