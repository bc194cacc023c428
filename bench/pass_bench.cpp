// One pass of the playback loop at k = 0 on the real main window: set a picture and
// pump, which shows it. The floor, in the same run, is the bare toolkit doing the same
// on a plain window of the same size: one clipped blit, one window update, one event
// pump. On a scaled desktop (Xft.dpi set, e.g. `echo "Xft.dpi: 192" | xrdb -nocpp
// -merge`) both are scale times larger, and a third figure shows the other way to
// show enlarged frames: scaling each frame in the blit instead of once at start.
// Needs a display; scripts/bench.sh provides one.
#include "desktop.h"
#include "frame_files.h"
#include "geometry.h"
#include "main_window.h"
#include "picture.h"

#include <SDL.h>
#include "figures.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace {

namespace g = kavrel::geometry;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Ends the player's first pass at the start of its count, so that run() hands back
// control once the window has been activated and the frame table filled; from then on
// the benchmark calls the window's operations itself, as the loop would.
struct FirstPassReached {};
class LeaveAtFirstCount final : public kavrel::CountStep {
public:
    void count(std::uint64_t) override { throw FirstPassReached{}; }
};

struct RealWindow {
    kavrel::MainWindow window{kavrel::frame_files()};
    LeaveAtFirstCount count_step;
    kavrel::Kavrel form{window, count_step};

    RealWindow()
    {
        try {
            window.run(form);
        } catch (const FirstPassReached&) {
        }
    }
};

// A plain window beside the real one, so neither covers the other, at the desktop's
// scale as the real one is.
struct PlainWindow {
    SDL_Window* window = nullptr;
    SDL_Surface* screen = nullptr;
    int scale = kavrel::desktop_scale();

    PlainWindow()
    {
        window = SDL_CreateWindow("floor", (g::client_width + 100) * scale, 0, g::client_width * scale,
                                  g::client_height * scale, 0);
        if (!window || !(screen = SDL_GetWindowSurface(window)))
            throw std::runtime_error(std::string("cannot open the plain window: ") + SDL_GetError());
        const SDL_Rect visible{g::edge * scale, g::edge * scale, g::visible_width * scale, g::visible_height * scale};
        SDL_SetClipRect(screen, &visible);
    }
    ~PlainWindow() { SDL_DestroyWindow(window); }
    PlainWindow(const PlainWindow&) = delete;
    PlainWindow& operator=(const PlainWindow&) = delete;

    // Shows `frame` scale times larger: a plain copy of a frame enlarged already, or
    // with `stretch`, a frame of its own size enlarged in the copy.
    void show(SDL_Surface* frame, bool stretch = false)
    {
        SDL_Rect target{g::edge * scale, g::edge * scale, g::frame_width * scale, g::frame_height * scale};
        if ((stretch ? SDL_BlitScaled(frame, nullptr, screen, &target) : SDL_BlitSurface(frame, nullptr, screen, &target)) != 0 ||
            SDL_UpdateWindowSurface(window) != 0)
            throw std::runtime_error(SDL_GetError());
        SDL_PumpEvents();
    }
};

// Floor and real pass both run in every iteration, each on the next frame of the
// cycle, taking turns at going first, so the machine's load and the X server's
// leftovers fall on both alike; the reported time is the real one.
void pass_at_k0_against_plain_blit(benchmark::State& state)
{
    static RealWindow real;
    static PlainWindow plain;
    std::size_t next = 0;
    bool floor_first = true;
    double ours_total = 0, floor_total = 0;
    for (auto _ : state) {
        const kavrel::PictureHandle& picture = real.form.frames[next];
        next = (next + 1) % real.form.frames.size();

        double floor = 0, ours = 0;
        const auto run_floor = [&] {
            const auto start = Clock::now();
            plain.show(picture->surface);
            floor = seconds_since(start);
        };
        const auto run_ours = [&] {
            const auto start = Clock::now();
            real.window.set_picture(picture);
            real.window.pump();
            ours = seconds_since(start);
        };
        if (floor_first) {
            run_floor();
            run_ours();
        } else {
            run_ours();
            run_floor();
        }
        floor_first = !floor_first;

        state.SetIterationTime(ours);
        ours_total += ours;
        floor_total += floor;
    }
    bench::report_against_floor(state, ours_total, floor_total, "us", 1.2);
}

// The other way: frames kept at their own size, enlarged by each blit, against the
// plain copy of a frame enlarged once. Only on a scaled desktop.
void blit_scaled_against_plain_blit(benchmark::State& state)
{
    static PlainWindow plain;
    if (plain.scale == 1) {
        for (auto _ : state)
            state.SetIterationTime(0);
        state.SkipWithError("the desktop is not scaled: set Xft.dpi to 192");
        return;
    }
    static const auto enlarged = kavrel::decode_frames(kavrel::frame_files(), plain.screen->format->format, nullptr,
                                                       plain.scale);
    static const auto own_size = kavrel::decode_frames(kavrel::frame_files(), plain.screen->format->format);
    std::size_t next = 0;
    double ours_total = 0, floor_total = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        plain.show(enlarged[next]->surface);
        const double floor = seconds_since(start);
        start = Clock::now();
        plain.show(own_size[next]->surface, true);
        const double ours = seconds_since(start);
        next = (next + 1) % enlarged.size();
        state.SetIterationTime(ours);
        ours_total += ours;
        floor_total += floor;
    }
    bench::report_against_floor(state, ours_total, floor_total, "us", 1.2);
}

} // namespace

BENCHMARK(pass_at_k0_against_plain_blit)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(blit_scaled_against_plain_blit)->UseManualTime()->Unit(benchmark::kMicrosecond);
