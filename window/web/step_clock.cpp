#include "step_clock.h"

#include "browser_turn.h"

#include <emscripten.h>

namespace kavrel {

namespace {

// Each wait unwinds the program's stack to the browser (Asyncify) and rewinds it when
// the wait is over.

// A timer for the bulk of a wait. Scheduled from a message turn rather than from a
// timer's own callback, so the browser's clamp of nested timers to 4 ms never applies.
EM_JS(void, browser_sleep, (double milliseconds), {
    Asyncify.handleSleep(function(wakeUp) {
        setTimeout(wakeUp, milliseconds);
    });
});

// One turn through a message channel: the cheapest way back to the event loop, about
// 0.05 ms against the 4 ms of a zero timer after a few nested ones.
EM_JS(void, browser_yield, (), {
    Asyncify.handleSleep(function(wakeUp) {
        if (!Module.turns) {
            Module.turns = new MessageChannel();
            Module.turns.port1.onmessage = function() {
                const next = Module.turnWaiting;
                Module.turnWaiting = null;
                next();
            };
        }
        Module.turnWaiting = wakeUp;
        Module.turns.port2.postMessage(0);
    });
});

// A timer is set in whole milliseconds and fires a little late: it is set to end at
// least this much before the wake-up, and cheap turns fill the rest (under 1.2 ms).
constexpr auto timer_margin = std::chrono::microseconds(200);

} // namespace

StepClock::time_point StepClock::now()
{
    // performance.now(), in milliseconds since the page's start.
    return time_point(duration(static_cast<rep>(emscripten_get_now() * 1e6)));
}

void StepClock::sleep_until(time_point wake)
{
    for (auto left = wake - now(); left.count() > 0; left = wake - now()) {
        const auto timed = std::chrono::floor<std::chrono::milliseconds>(left - timer_margin);
        if (timed.count() > 0)
            browser_sleep(static_cast<double>(timed.count()));
        else
            browser_turn();
    }
}

void browser_turn() { browser_yield(); }

} // namespace kavrel
