// A scripted stand-in for the main window: it records every call the player makes,
// keeps a clock of its own, runs a script at each pump, and stops the endless loop
// after a set number of pumps.
//
// Events come one of two ways. By default an event waits at every pass, as if the
// pointer never rested: the player performs every pass and pumps once each, and
// `on_pump` plays the part of the events. A test of time instead gives `events` with
// the times they come; then only those wake a waiting player, and each is dispatched
// by the first pump at or after its time.
#pragma once

#include "kavrel.h"

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

struct kavrel::Picture {
    int holder; // the holder that carries it, 1 to 24
};

namespace kavrel::testing {

// Thrown to leave Form_Activate's endless loop, and by clear_and_end.
struct StopRun {};
struct Ended {};

// Thrown by the fake window when a run calls it more often than any test needs: a
// loop that never ends would otherwise record calls until the machine has no memory
// left. Neither a StopRun nor an Ended, so Rig::run lets it through, and the test
// fails in a second with its message: which call, how many of each.
struct Runaway : std::logic_error {
    using std::logic_error::logic_error;
};

struct Call {
    enum Kind { holder, set, pump, end } kind;
    int value = 0; // holder number for holder and set, pump number for pump

    bool operator==(const Call&) const = default;
};

inline std::string to_string(const Call& call)
{
    static const char* names[] = {"holder", "set", "pump", "end"};
    return std::string(names[call.kind]) + "(" + std::to_string(call.value) + ")";
}

struct PictureSet {
    Time at;
    int frame;
};

class FakeWindow final : public Window {
public:
    FakeWindow()
    {
        for (int holder = 1; holder <= frame_count; ++holder)
            pictures.push_back(std::make_shared<const Picture>(Picture{holder}));
    }

    PictureHandle holder_picture(int holder) override
    {
        count("holder_picture");
        calls.push_back({Call::holder, holder});
        return pictures.at(static_cast<std::size_t>(holder - 1));
    }

    void set_picture(PictureHandle picture) override
    {
        count("set_picture");
        calls.push_back({Call::set, picture->holder});
        if (refuse_set_number == ++sets)
            throw std::runtime_error("surface refused the picture");
        set_at.push_back({time, picture->holder - 1});
        on_surface = std::move(picture); // the surface keeps its own reference
        time += picture_cost;
    }

    void record_picture(int frame, Time at) override { count("record_picture"); records.push_back({at, frame}); }

    void pump() override
    {
        count("pump");
        ++pumps;
        calls.push_back({Call::pump, pumps});
        pump_times.push_back(time);
        if (on_pump)
            on_pump(pumps);
        while (!events.empty() && events.begin()->first <= time) {
            auto event = std::move(events.begin()->second);
            events.erase(events.begin());
            event();
        }
        if (pumps >= stop_after_pumps)
            throw StopRun{};
    }

    [[noreturn]] void clear_and_end() override
    {
        count("clear_and_end");
        calls.push_back({Call::end});
        throw Ended{};
    }

    Time now() override { count("now"); return time; }

    void sleep_until(Time until) override
    {
        count("sleep_until");
        time = std::max(time, until) + lateness;
        lateness = Time::zero();
        if (time >= stop_at)
            throw StopRun{};
    }

    bool wait_for_event(Time until) override
    {
        count("wait_for_event");
        ++waits;
        if (events.empty() && every_pass_has_event)
            return true;
        if (!waits_look_past_their_time && until != never && time >= until) {
            if (time >= stop_at)
                throw StopRun{};
            return false; // what came stays for the pump
        }
        if (!events.empty() && events.begin()->first <= std::max(time, until)) {
            time = std::max(time, events.begin()->first) + event_lateness;
            return true;
        }
        if (until == never)
            throw StopRun{}; // nothing will ever come: the player would sleep for good
        time = std::max(time, until) + lateness + wait_lateness;
        lateness = wait_lateness = Time::zero();
        if (time >= stop_at)
            throw StopRun{};
        return false;
    }

    Time refresh_interval() override { count("refresh_interval"); return refresh; }

    std::vector<PictureHandle> pictures; // what the holders carry
    std::vector<Call> calls;
    std::vector<PictureSet> set_at; // each picture set on the surface, and when
    std::vector<PictureSet> records; // what the player wrote to the record of pictures
    std::vector<Time> pump_times;
    PictureHandle on_surface;
    std::function<void(int pump)> on_pump;
    std::multimap<Time, std::function<void()>> events; // what comes, and when
    bool every_pass_has_event = true;
    Time time = Time(1'000'000'000); // the clock
    Time lateness = Time::zero();    // how late the next sleep or wait ends
    Time wait_lateness = Time::zero(); // how late the next wait for an event ends
    Time refresh = Time(1'000'000'000 / 60);
    Time stop_at = never; // the run stops when the clock reaches it
    Time picture_cost = Time::zero(); // how long setting a picture takes
    Time event_lateness = Time::zero(); // how long after an event a wait says it came
    bool waits_look_past_their_time = true; // false: a wait begun late says "no event" unlooked
    int stop_after_pumps = 1000;
    int refuse_set_number = 0; // the set-picture call that fails, 1-based; 0 for none
    int pumps = 0;
    int sets = 0;
    int waits = 0;

    // Every call the player makes of the window counts; the call past `call_bound`
    // throws Runaway. The bound is 40 times what the busiest test makes (a scrub flood
    // of 4000 passes: about 25000 calls), and a runaway reaches it in under a second.
    long long call_bound = 1'000'000;
    long long call_total = 0;
    std::map<std::string, long long> call_counts; // by the call's name

private:
    void count(const char* call)
    {
        const long long of_this = ++call_counts[call];
        if (++call_total <= call_bound)
            return;
        std::string counts;
        for (const auto& [name, number] : call_counts)
            counts += (counts.empty() ? "" : ", ") + name + " " + std::to_string(number);
        throw Runaway("runaway run: the player's call " + std::to_string(call_total) + " of the fake window, its " +
                      call + " number " + std::to_string(of_this) + ", passes the bound of " +
                      std::to_string(call_bound) + " calls (fake clock " + std::to_string(time.count()) +
                      " ns, after " + std::to_string(pumps) + " pumps; calls: " + counts + ")");
    }
};

// The number of pumps the start-up sequence runs before the playback loop.
inline constexpr int startup_pumps = frame_count - 1;

// A player on a fake window, run until `pumps` pumps have happened.
struct Rig {
    FakeWindow window;
    Kavrel form{window};
    std::vector<int> shown{0}; // the frame of each pass, frame 0 of the start-up first

    // Runs `script(pump)` at every pump; the run stops after `pumps` pumps.
    // Returns true when the program was ended by clear_and_end.
    bool run(int pumps, std::function<void(int)> script = {})
    {
        window.stop_after_pumps = pumps;
        window.on_pump = [this, script = std::move(script)](int pump) {
            if (pump > startup_pumps)
                shown.push_back(static_cast<int>(form.l));
            if (script)
                script(pump);
        };
        try {
            form.Form_Activate();
        } catch (const StopRun&) {
            return false;
        } catch (const Ended&) {
            return true;
        }
        return false;
    }

    // The frame shown by the pass that pump number `pump` closes.
    int frame_before_pump(int pump) const { return shown.at(static_cast<std::size_t>(pump - startup_pumps)); }

    // The time from each pump of the loop to the next.
    std::vector<Time> pump_intervals() const
    {
        std::vector<Time> intervals;
        const auto& times = window.pump_times;
        for (std::size_t i = startup_pumps + 1; i < times.size(); ++i)
            intervals.push_back(times[i] - times[i - 1]);
        return intervals;
    }
};

} // namespace kavrel::testing
