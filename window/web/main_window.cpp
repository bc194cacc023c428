// The main window in the browser: the page draws the window `Kavrel`, its caption bar
// (and the page's title) the caption, and a canvas its client area, the display
// surface `Picture1`, 512 x 384 pixels, each of them s x s device pixels at the
// screen's pixel ratio (page_scale.h). The page's listeners, and its buttons
// (page.cpp), only queue what the browser reports; the pump turns the queue into the
// player's handler calls and nothing more.
//
// Implements: MainWindow (create, run, holder_picture, set_picture, record_picture,
// pump, clear_and_end) and report_error.
#include "main_window.h"

#include "geometry.h"
#include "holders.h"
#include "page.h"
#include "picture.h"
#include "step_clock.h"
#include "browser_turn.h"

#include <emscripten.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace kavrel {

namespace g = geometry;

namespace {

// One input as the page's listeners queue it. The browser reports input whenever the
// program yields, the count's waits included; queued, it reaches the player only in a
// pump, as on the desktop.
struct PageEvent {
    // tapped: a click by a finger; rescaled: the viewport or the pixel ratio changed.
    enum Kind : std::int32_t { typed = 1, named_key, moved, pressed, clicked, tapped, rescaled };
    std::int32_t kind;
    std::int32_t code;    // typed: one UTF-16 code unit of the text; clicked: the click count
    std::int32_t buttons; // 1 left, 2 right, 4 middle: the player"s own bits
    std::int32_t shift;   // 1 Shift, 2 Ctrl, 4 Alt
    std::int32_t x, y;    // canvas pixels (device pixels at scale s) from its top-left corner
    char key[16];         // named_key: the name of a key that types no text
};
static_assert(offsetof(PageEvent, code) == 4 && offsetof(PageEvent, buttons) == 8 &&
              offsetof(PageEvent, shift) == 12 && offsetof(PageEvent, x) == 16 && offsetof(PageEvent, y) == 20 &&
              offsetof(PageEvent, key) == 24 && sizeof(PageEvent) == 40);

// Finds the canvas, sets the caption as the page's title and its caption bar's text,
// and starts queueing input. A key that types a character is queued as its text (so
// any key or layout that types it gives the same code, keypad included); any other
// key by its name. Keys reach the surface wherever the focus is but on one of the
// page's controls, which take their own keys. A press, release and click count come
// as the browser's click event, with the platform's own double-click time; touch and
// pen come as pointer events, so a finger works as the mouse does, its first touch
// moving the pointer there. Pointer positions are in canvas pixels at any size on the
// screen: the canvas's CSS size is its size in pixels, shown larger or smaller by a
// transform (page.cpp), and the browser gives offsets in the element's own units.
EM_JS(int, page_open, (const char* caption), {
    const canvas = document.getElementById("Picture1");
    const context = canvas && canvas.getContext("2d");
    if (!context)
        return 0;
    const title = UTF8ToString(caption);
    document.title = title;
    document.getElementById("caption").textContent = title;
    Module.surface = context;
    Module.events = [];
    const shift = e => (e.shiftKey ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (e.altKey ? 4 : 0);
    const queue = (kind, e, fields) => {
        if (Module.ended)
            return;
        Module.events.push(Object.assign({ kind: kind, code: 0, buttons: e.buttons || 0, shift: shift(e),
            x: Math.floor(e.offsetX || 0), y: Math.floor(e.offsetY || 0), key: "" }, fields));
        // A pump waiting for input goes on once this listener is done, with all it queued.
        const waiting = Module.eventWaiting;
        Module.eventWaiting = null;
        if (waiting)
            queueMicrotask(waiting);
    };
    Module.queue = queue;
    document.addEventListener("keydown", e => {
        if (e.target.closest && e.target.closest("button, a"))
            return;
        const text = e.key.length <= 2 && Array.from(e.key).length === 1 &&
            (!(e.ctrlKey || e.metaKey) || e.getModifierState("AltGraph"));
        if (text) {
            e.preventDefault(); // Space would scroll the page
            for (let i = 0; i < e.key.length; i++)
                queue(1, e, { code: e.key.charCodeAt(i) });
        } else if (e.key.length < 16) {
            queue(2, e, { key: e.key });
        }
    });
    canvas.addEventListener("pointermove", e => queue(3, e, {}));
    canvas.addEventListener("pointerdown", e => {
        if (e.button !== 0)
            return;
        canvas.setPointerCapture(e.pointerId); // moves outside arrive until the release
        if (e.pointerType !== "mouse")
            queue(3, e, { buttons: 0 });
        queue(4, e, {});
    });
    canvas.addEventListener("click", e => queue(e.pointerType === "touch" ? 6 : 5, e, { code: e.detail }));
    canvas.focus({ preventScroll: true }); // keys typed from the first moment reach the surface
    return 1;
});

EM_JS(int, page_events_waiting, (), { return Module.events.length; });

// Hands the thread to the browser until its listeners queue an input, or until a timer
// of `milliseconds` fires (none when it is negative); 1 for an input, 0 for the timer.
// Whichever comes first wakes the program, once, and stops the other. The program's
// stack is unwound meanwhile, as in any wait.
EM_JS(int, page_wait_for_event, (double milliseconds), {
    return Asyncify.handleSleep(function(wakeUp) {
        let timer = null;
        Module.eventWaiting = function() {
            if (timer !== null)
                clearTimeout(timer);
            wakeUp(1);
        };
        if (milliseconds >= 0)
            timer = setTimeout(function() {
                Module.eventWaiting = null;
                wakeUp(0);
            }, milliseconds);
    });
});

// The time between two of the display's pictures, as requestAnimationFrame's callbacks
// come: measured over a few of them when the page starts and whenever it shows again
// (it may have moved to another screen), never waited on (a hidden page gets none).
// 0 until measured. On a busy machine a callback often comes a refresh or more late,
// which lengthens one gap and shortens the next; the second shortest of 12 gaps is the
// refresh, where the median was often two.
EM_JS(double, page_refresh_ms, (), {
    if (Module.refreshMs === undefined) {
        Module.refreshMs = 0;
        const measure = function() {
            const times = [];
            const sample = function(time) {
                times.push(time);
                if (times.length < 13)
                    return requestAnimationFrame(sample);
                const gaps = times.slice(1).map(function(t, i) { return t - times[i]; }).sort(function(a, b) { return a - b; });
                Module.refreshMs = gaps[1];
            };
            requestAnimationFrame(sample);
        };
        measure();
        document.addEventListener("visibilitychange", function() {
            if (document.visibilityState === "visible")
                measure();
        });
    }
    return Module.refreshMs;
});

EM_JS(void, page_take_event, (void* record), {
    const e = Module.events.shift();
    const at = record >> 2;
    HEAP32.set([e.kind, e.code, e.buttons, e.shift, e.x, e.y], at);
    stringToUTF8(e.key, record + 24, 16);
});

EM_JS(void, page_fill, (int x, int y, int width, int height, int r, int g, int b), {
    Module.surface.fillStyle = "rgb(" + r + "," + g + "," + b + ")";
    Module.surface.fillRect(x, y, width, height);
});

// Columns 0 to 507 and rows 0 to 381 of the frame, at the drawing area's corner,
// enlarged to the drawing area's size by repeating pixels (page.cpp turns smoothing off).
// The first one ends the page's loading state (loading.js).
// Bitmap -1 is the page's poster of frame 0 (loading.js), where it has one: until the
// first picture, the program shows it at its own scale.
EM_JS(void, page_draw, (int bitmap, int x, int y, int width, int height, int to_width, int to_height), {
    const picture = bitmap < 0 ? Module.poster : Module.pictures[bitmap];
    if (!picture)
        return;
    Module.surface.drawImage(picture, 0, 0, width, height, x, y, to_width, to_height);
    if (bitmap >= 0 && Module.firstFrame) {
        Module.firstFrame();
        Module.firstFrame = null;
    }
});

// The end of the run as the page shows it: the canvas empty, the pictures let go, a
// note under the window, announced, that says so, its button to start anew focused,
// and no more input taken: the command buttons disabled, as they are announced then.
// The program's stack is unwound to the browser as in any wait, and never rewound:
// nothing after this runs.
EM_JS(void, page_end, (), {
    Asyncify.handleSleep(function() {
        Module.ended = true;
        Module.events = [];
        const canvas = Module.surface.canvas;
        Module.surface.clearRect(0, 0, canvas.width, canvas.height);
        canvas.blur();
        document.querySelectorAll("button[data-key]").forEach(button => button.disabled = true);
        Module.pictures.forEach(picture => picture && picture.close());
        document.getElementById("held").hidden = true;
        document.getElementById("update").hidden = true; // loaded anew, the page offers it again
        document.getElementById("ended").hidden = false;
        document.getElementById("restart").focus();
    });
});

// The record of pictures, kept where the page is opened with the query `?record`: a
// line on the console for each picture set, `kavrel-record FRAME MODEL REAL`, the
// frame, its model time and the time it was drawn on the canvas, in nanoseconds on the
// page's clock (performance.now()). The console carries it, so that the page's policy
// need allow nothing more for it. The first line, `kavrel-record clock COUNTER WALL`,
// gives that clock's time beside the wall-clock time (nanoseconds since 1970), read
// together, as the Windows program's record does: WALL less COUNTER is the clock's
// start, the page's performance.timeOrigin, by which a reader relates it to its own
// clock and tells one page's record from the next.
EM_JS(void, page_record, (int frame, double model, double real), {
    if (Module.recording === undefined) {
        Module.recording = new URLSearchParams(location.search).has("record");
        if (Module.recording) {
            const now = performance.now();
            const ns = ms => (BigInt(Math.round(ms * 1000)) * BigInt(1000)).toString();
            console.log("kavrel-record clock " + ns(now) + " " + ns(performance.timeOrigin + now));
        }
    }
    if (Module.recording)
        console.log("kavrel-record " + frame + " " + Math.round(model) + " " + Math.round(real));
});

// The failure note of loading.js, which ends the loading state: nothing more is coming.
EM_JS(void, page_report, (const char* what), {
    const text = UTF8ToString(what);
    if (Module.failed)
        Module.failed(text);
    else
        console.error("kavrel: " + text);
});

// Keys that give a character code without typing text, by the browser's names.
struct ControlKey {
    const char* name;
    std::int16_t code;
};
constexpr std::array control_keys{
    ControlKey{"Escape", 27}, ControlKey{"Enter", 13}, ControlKey{"Backspace", 8}, ControlKey{"Tab", 9},
};

// The control-face background and the sunken edge, each line `scale` pixels wide, as
// on the desktop: the canvas is the upper part of the surface, so its bottom edge,
// 768 scale pixels down, lies below the canvas.
void paint_surface(int scale)
{
    auto fill = [](int x, int y, int w, int h, g::Rgb colour) { page_fill(x, y, w, h, colour.r, colour.g, colour.b); };
    const g::Area client = g::scaled(g::fixed_client, scale);
    fill(0, 0, client.width, client.height, g::control_face);
    for (const g::EdgeLine& line : g::edge_lines(g::surface_for(client, scale), scale))
        fill(line.x, line.y, line.width, line.height, g::rgb(line.shade));
}

} // namespace

struct MainWindow::State {
    Holders holders;
    PictureHandle shown;             // Picture1"s picture
    bool pressed_on_surface = false; // a left press began over the drawing area
    page::Scale scale;               // device pixels to a frame pixel, and how the canvas shows
    int pictures_set = 0;            // set_picture calls so far, counted up to the loop's first
    Kavrel* form = nullptr;

    int s() const { return scale.s; }
    void rescale();
    void present();
    void dispatch(const PageEvent& event);
    void pointer_move(int x, int y, int buttons, int shift);
    bool on_drawing_area(int x, int y) const
    {
        const int border = g::edge * s();
        return g::in_drawing_area(x - border, y - border, g::surface_for(g::scaled(g::fixed_client, s()), s()), s());
    }
};

MainWindow::MainWindow(std::span<const std::span<const unsigned char>> frame_files)
    : state_(std::make_unique<State>())
{
    if (!page_open(g::caption))
        throw std::runtime_error("the page has no canvas Picture1 to draw on");
    page::open_controls();
    State& s = *state_;
    s.rescale(); // the surface, shown while the browser decodes
    s.holders = decode_frames(frame_files);
}

MainWindow::~MainWindow() = default;

// The page is shown, and so the window active, once the program runs: the player
// starts at once.
void MainWindow::run(Kavrel& form)
{
    state_->form = &form;
    form.Form_Activate(); // never returns
    std::abort();
}

PictureHandle MainWindow::holder_picture(int holder) { return holder_at(state_->holders, holder); }

void MainWindow::set_picture(PictureHandle picture)
{
    if (!picture)
        throw std::runtime_error("Picture1 cannot show an empty picture");
    // Drawn at once rather than at the next pump: the pump comes only after the pass's
    // count, which would hold every frame, and so every command's effect, back one pass.
    // The canvas keeps what was drawn on it, so the picture already shown needs nothing.
    State& s = *state_;
    // The first picture is frame 0 during start-up; the second is the loop's first
    // pass, when the start values are stored and a command can no longer be lost.
    if (s.pictures_set < 2 && ++s.pictures_set == 2)
        page::running();
    s.shown = std::move(picture);
    s.present();
}

// The picture is on the canvas by now, and a read of the canvas gives it; the screen
// shows it at the browser's next paint.
void MainWindow::record_picture(int frame, Time at)
{
    page_record(frame, static_cast<double>(at.count()), static_cast<double>(now().count()));
}

// Gives the browser a turn, so that it reports what input it has, then dispatches the
// events queued at that moment. The count may not yield at all (a negative pace counts
// nothing), so the pump's own turn is what keeps the page alive.
void MainWindow::pump()
{
    State& s = *state_;
    browser_turn();
    for (int waiting = page_events_waiting(); waiting > 0; --waiting) {
        PageEvent event;
        page_take_event(&event);
        s.dispatch(event);
    }
}

Time MainWindow::now() { return StepClock::now().time_since_epoch(); }

void MainWindow::sleep_until(Time until) { StepClock::sleep_until(StepClock::time_point(until)); }

// Timers fire in whole milliseconds and a little late: a wait within a millisecond of
// its end is over, but still gives the browser a turn, as the pump does, so that it
// reports the input it holds: a loop running behind would otherwise hear of none from
// its waits.
bool MainWindow::wait_for_event(Time until)
{
    if (page_events_waiting() > 0)
        return true;
    if (until == never)
        return page_wait_for_event(-1) != 0;
    const Time left = until - now();
    if (left < std::chrono::milliseconds(1)) {
        browser_turn();
        return page_events_waiting() > 0;
    }
    return page_wait_for_event(static_cast<double>(left / std::chrono::milliseconds(1))) != 0;
}

Time MainWindow::refresh_interval()
{
    return std::chrono::duration_cast<Time>(std::chrono::duration<double, std::milli>(page_refresh_ms()));
}

void MainWindow::clear_and_end()
{
    // The canvas is the window's only drawing: cleared, it leaves the note. The run
    // ends here; no later code runs.
    page_end();
    std::abort(); // not reached: page_end does not return
}

// The canvas at the scale the screen and the viewport give now, painted anew: a new
// size clears it.
void MainWindow::State::rescale()
{
    scale = page::scale_for(page::room());
    page::show_at(scale);
    paint_surface(s());
    present();
}

// The picture shown; until the first, the page's poster of frame 0.
void MainWindow::State::present()
{
    const int border = g::edge * s();
    const g::Area visible = g::scaled({g::visible_width, g::visible_height}, s());
    page_draw(shown ? shown->bitmap : -1, border, border, g::visible_width, g::visible_height, visible.width,
              visible.height);
}

void MainWindow::State::dispatch(const PageEvent& event)
{
    switch (event.kind) {
    case PageEvent::typed: {
        auto code = static_cast<std::int16_t>(event.code);
        form->Picture1_KeyPress(code);
        break;
    }
    case PageEvent::named_key:
        for (const ControlKey& key : control_keys) {
            if (std::strcmp(event.key, key.name) == 0) {
                std::int16_t code = key.code;
                form->Picture1_KeyPress(code);
            }
        }
        break;
    case PageEvent::moved:
        pointer_move(event.x, event.y, event.buttons, event.shift);
        break;
    case PageEvent::pressed:
        pressed_on_surface = on_drawing_area(event.x, event.y);
        break;
    case PageEvent::clicked:
    case PageEvent::tapped:
        // Every second click of a series is the double click: the first has clicked.
        if (pressed_on_surface && on_drawing_area(event.x, event.y)) {
            if (event.code % 2 == 0) {
                form->Picture1_DblClick();
            } else {
                form->Picture1_Click();
                // A lifted finger leaves no pointer over the surface to move, so after a
                // tap that ends scrub mode the pace would stay the scrub count until the
                // next touch. The pointer comes to rest where the finger lifted.
                if (event.kind == PageEvent::tapped && form->nm == 0)
                    pointer_move(event.x, event.y, 0, event.shift);
            }
        }
        pressed_on_surface = false;
        break;
    case PageEvent::rescaled:
        rescale();
        break;
    default:
        break;
    }
}

// Over the edge the pointer gives no move; while a button holds the capture, moves
// anywhere arrive, in units beyond the surface's range, negative ones included.
void MainWindow::State::pointer_move(int x, int y, int buttons, int shift)
{
    if (buttons == 0 && !on_drawing_area(x, y))
        return;
    const int border = g::edge * s();
    form->Picture1_MouseMove(buttons, shift, g::unit_x(x - border, s()), g::unit_y(y - border, s()));
}

void report_error(const char* what) { page_report(what); }

} // namespace kavrel
