// A scripted stand-in for the main window: it records every call the player makes,
// runs a script at each pump, and stops the endless loop after a set number of pumps.
#pragma once

#include "kavrel.h"

#include <functional>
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

class FakeWindow final : public Window {
public:
    FakeWindow()
    {
        for (int holder = 1; holder <= frame_count; ++holder)
            pictures.push_back(std::make_shared<const Picture>(Picture{holder}));
    }

    PictureHandle holder_picture(int holder) override
    {
        calls.push_back({Call::holder, holder});
        return pictures.at(static_cast<std::size_t>(holder - 1));
    }

    void set_picture(PictureHandle picture) override
    {
        calls.push_back({Call::set, picture->holder});
        if (refuse_set_number == ++sets)
            throw std::runtime_error("surface refused the picture");
        shown.push_back(picture->holder - 1);
        on_surface = std::move(picture); // the surface keeps its own reference
    }

    void pump() override
    {
        ++pumps;
        calls.push_back({Call::pump, pumps});
        if (on_pump)
            on_pump(pumps);
        if (pumps >= stop_after_pumps)
            throw StopRun{};
    }

    [[noreturn]] void clear_and_end() override
    {
        calls.push_back({Call::end});
        throw Ended{};
    }

    std::vector<PictureHandle> pictures; // what the holders carry
    std::vector<Call> calls;
    std::vector<int> shown; // frame numbers set on the surface, in order
    PictureHandle on_surface;
    std::function<void(int pump)> on_pump;
    int stop_after_pumps = 1000;
    int refuse_set_number = 0; // the set-picture call that fails, 1-based; 0 for none
    int pumps = 0;
    int sets = 0;
};

// Counts the steps of each FrameDelay count instead of waiting for them.
class CountingStep final : public CountStep {
public:
    void count(std::uint64_t steps) override { counts.push_back(static_cast<long>(steps)); }

    std::vector<long> counts;
};

// The number of pumps the start-up sequence runs before the playback loop.
inline constexpr int startup_pumps = frame_count - 1;

// A player on a fake window, run until `pumps` pumps have happened.
struct Rig {
    FakeWindow window;
    CountingStep count_step;
    Kavrel form{window, count_step};

    // Runs `script(pump)` at every pump; the run stops after `pumps` pumps.
    // Returns true when the program was ended by clear_and_end.
    bool run(int pumps, std::function<void(int)> script = {})
    {
        window.stop_after_pumps = pumps;
        window.on_pump = std::move(script);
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
    int frame_before_pump(int pump) const
    {
        return window.shown.at(static_cast<std::size_t>(pump - startup_pumps));
    }
};

} // namespace kavrel::testing
