// One pass of the playback loop at k = 0 on the real main window: set a picture and
// pump, which shows it. The floor, in the same run, is the bare toolkit doing the same
// on a plain window of the same size: one clipped plain blit of a frame already at the
// window's scale, one window update, one event pump. A row for each desktop scale (its
// argument; Xft.dpi set to 96 times it): at scale 2 the floor is the plain 1024 x 768
// blit. Needs a display with room for both windows at scale 4; scripts/bench.sh
// provides one.
#include "desktop.h"
#include "frame_files.h"
#include "geometry.h"
#include "main_window.h"
#include "picture.h"
#include "scaled_desktop.h"

#include <SDL.h>
#include "figures.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

namespace g = kavrel::geometry;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The real window as the player sees it, until the first pass waits for the end of its
// count: there it hands back control, once the window has been activated and the frame
// table filled; from then on the benchmark calls the window's operations itself, as
// the loop would.
struct FirstPassReached {};
class LeaveAtFirstWait final : public kavrel::Window {
public:
    explicit LeaveAtFirstWait(kavrel::MainWindow& window) : window_(window) {}
    kavrel::PictureHandle holder_picture(int holder) override { return window_.holder_picture(holder); }
    void set_picture(kavrel::PictureHandle picture) override { window_.set_picture(std::move(picture)); }
    void record_picture(int frame, kavrel::Time at) override { window_.record_picture(frame, at); }
    void pump() override { window_.pump(); }
    [[noreturn]] void clear_and_end() override { window_.clear_and_end(); }
    kavrel::Time now() override { return window_.now(); }
    void sleep_until(kavrel::Time) override { throw FirstPassReached{}; }
    bool wait_for_event(kavrel::Time) override { throw FirstPassReached{}; }
    kavrel::Time refresh_interval() override { return window_.refresh_interval(); }

private:
    kavrel::MainWindow& window_;
};

struct RealWindow {
    kavrel::MainWindow window{kavrel::frame_files()};
    LeaveAtFirstWait seam{window};
    kavrel::Kavrel form{seam};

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
        window = SDL_CreateWindow("floor", g::client_width * scale + 8, 0, g::client_width * scale,
                                  g::client_height * scale, 0);
        if (!window || !(screen = SDL_GetWindowSurface(window)))
            throw std::runtime_error(std::string("cannot open the plain window: ") + SDL_GetError());
        const SDL_Rect visible{g::edge * scale, g::edge * scale, g::visible_width * scale, g::visible_height * scale};
        SDL_SetClipRect(screen, &visible);
    }
    ~PlainWindow() { SDL_DestroyWindow(window); }
    PlainWindow(const PlainWindow&) = delete;
    PlainWindow& operator=(const PlainWindow&) = delete;

    // Shows `frame`, enlarged already to the window's scale, with a plain copy.
    void show(SDL_Surface* frame)
    {
        SDL_Rect target{g::edge * scale, g::edge * scale, g::frame_width * scale, g::frame_height * scale};
        if (SDL_BlitSurface(frame, nullptr, screen, &target) != 0 || SDL_UpdateWindowSurface(window) != 0)
            throw std::runtime_error(SDL_GetError());
        SDL_PumpEvents();
    }
};

// The frames enlarged once, each pixel a scale x scale block, for the floor's plain copy.
struct EnlargedFrames {
    std::array<SDL_Surface*, 24> surfaces{};

    EnlargedFrames(const std::array<kavrel::PictureHandle, 24>& frames, int scale)
    {
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const SDL_Surface* frame = frames[i]->surface;
            surfaces[i] = SDL_CreateRGBSurfaceWithFormat(0, frame->w * scale, frame->h * scale, 32,
                                                         frame->format->format);
            if (!surfaces[i] || SDL_SoftStretch(frames[i]->surface, nullptr, surfaces[i], nullptr) != 0)
                throw std::runtime_error(std::string("cannot enlarge a frame: ") + SDL_GetError());
        }
    }
    ~EnlargedFrames()
    {
        for (SDL_Surface* surface : surfaces)
            SDL_FreeSurface(surface);
    }
    EnlargedFrames(const EnlargedFrames&) = delete;
    EnlargedFrames& operator=(const EnlargedFrames&) = delete;
};

// Floor and real pass both run in every iteration, each on the next frame of the
// cycle, taking turns at going first, so the machine's load and the X server's
// leftovers fall on both alike; the reported time is the real one.
void pass_at_k0_against_plain_blit(benchmark::State& state)
{
    std::optional<bench::ScaledDesktop> desktop;
    std::optional<RealWindow> real;
    std::optional<PlainWindow> plain;
    std::optional<EnlargedFrames> enlarged;
    try {
        desktop.emplace(static_cast<int>(state.range(0)));
        real.emplace();
        plain.emplace();
        enlarged.emplace(real->form.frames, plain->scale);
    } catch (const std::exception& error) {
        for (auto _ : state)
            state.SetIterationTime(0);
        state.SkipWithError(error.what());
        return;
    }
    std::size_t next = 0;
    bool floor_first = true;
    double ours_total = 0, floor_total = 0;
    for (auto _ : state) {
        const std::size_t index = next;
        next = (next + 1) % real->form.frames.size();

        double floor = 0, ours = 0;
        const auto run_floor = [&] {
            const auto start = Clock::now();
            plain->show(enlarged->surfaces[index]);
            floor = seconds_since(start);
        };
        const auto run_ours = [&] {
            const auto start = Clock::now();
            real->window.set_picture(real->form.frames[index]);
            real->window.pump();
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
    state.counters["scale"] = plain->scale;
    bench::report_against_floor(state, ours_total, floor_total, "us", 1.2);
}

} // namespace

BENCHMARK(pass_at_k0_against_plain_blit)
    ->ArgName("scale")
    ->Arg(1)->Arg(2)->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
