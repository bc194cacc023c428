// The main window on SDL2: a fixed window whose surface is the display surface
// `Picture1`. It turns SDL events into the player's handler calls and nothing more.
// The window surface is the fast path; on screens it cannot serve (30 or 8 bits a
// pixel) SDL's renderer shows the frames instead, as textures uploaded once and
// enlarged as they are drawn. Where the display server keeps the frames
// (server_frames.h) it shows them: on a scaled X11 desktop the X server enlarges each
// frame onto the window, and the window surface shows only the face and edge around
// it. (On Wayland the window is our own: window/wayland/.)
//
// Implements: MainWindow (create, run, holder_picture, set_picture, record_picture,
// pump, clear_and_end) and report_error.
#include "main_window.h"

#include "desktop.h"
#include "display.h"
#include "geometry.h"
#include "holders.h"
#include "picture.h"
#include "picture_record.h"
#include "pointer_input.h"
#include "precise_sleep.h"
#include "server_frames.h"
#include "step_clock.h"
#include "window_system.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace kavrel {

namespace g = geometry;

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + SDL_GetError()); }

// Keys that give a character code without giving text; every other character comes
// from text input, so any key or layout that types it gives the same code.
struct ControlKey {
    SDL_Keycode key;
    std::int16_t code;
};
constexpr std::array control_keys{
    ControlKey{SDLK_ESCAPE, 27}, ControlKey{SDLK_RETURN, 13}, ControlKey{SDLK_KP_ENTER, 13},
    ControlKey{SDLK_BACKSPACE, 8}, ControlKey{SDLK_TAB, 9},
};

// The control-face background and the sunken edge, each line `s` pixels wide, for a
// client area of `client` pixels: `background` paints all of the client in one colour,
// `fill` one rectangle. At the fixed size the bottom edge lies below the window, so
// only the top, left and right ones show.
template <typename Background, typename Fill>
void paint_surface(g::Area client, int s, Background background, Fill fill)
{
    background(g::control_face);
    for (const g::EdgeLine& line : g::edge_lines(g::surface_for(client, s), s))
        fill(SDL_Rect{line.x, line.y, line.width, line.height}, g::rgb(line.shade));
}

// The parts of `outer` outside `hole`, each a rectangle: above, below, left, right.
template <typename Each> void for_each_around(const SDL_Rect& outer, const SDL_Rect& hole, Each each)
{
    const int top = std::clamp(hole.y, outer.y, outer.y + outer.h);
    const int bottom = std::clamp(hole.y + hole.h, top, outer.y + outer.h);
    const int left = std::clamp(hole.x, outer.x, outer.x + outer.w);
    const int right = std::clamp(hole.x + hole.w, left, outer.x + outer.w);
    const SDL_Rect parts[] = {
        {outer.x, outer.y, outer.w, top - outer.y},
        {outer.x, bottom, outer.w, outer.y + outer.h - bottom},
        {outer.x, top, left - outer.x, bottom - top},
        {right, top, outer.x + outer.w - right, bottom - top},
    };
    for (const SDL_Rect& part : parts) {
        if (part.w > 0 && part.h > 0)
            each(part);
    }
}

int shift_state()
{
    const SDL_Keymod mod = SDL_GetModState();
    return ((mod & KMOD_SHIFT) ? 1 : 0) | ((mod & KMOD_CTRL) ? 2 : 0) | ((mod & KMOD_ALT) ? 4 : 0);
}

int button_state(Uint32 sdl_buttons)
{
    return ((sdl_buttons & SDL_BUTTON_LMASK) ? 1 : 0) | ((sdl_buttons & SDL_BUTTON_RMASK) ? 2 : 0) |
           ((sdl_buttons & SDL_BUTTON_MMASK) ? 4 : 0);
}

} // namespace

struct MainWindow::State {
    SDL_Window* window = nullptr;
    SDL_Surface* screen = nullptr;     // the window surface, in the display's format
    SDL_Renderer* renderer = nullptr;  // only where the window surface cannot serve
    std::unique_ptr<ServerFrames> server; // frames kept in the display server, where it can
    const WindowSystem* system = &x11_system;
    bool screen_painted = false;       // the face and edge are on the current surface
    g::Area size = g::fixed_client;    // the client area, as the window system last had it
    std::vector<g::Area> sizes_asked_away; // forced sizes already answered with a request
    Holders holders;
    PictureHandle shown;               // Picture1's picture
    PreciseSleep<StepClock> sleep;     // for the end of each count
    bool pressed_on_surface = false;   // a left press began over the drawing area
    int scale = 1;                     // device pixels to a pixel of the frames
    Kavrel* form = nullptr;
    int record = -1;                   // the record of pictures, where one was asked for

    g::Area client() const { return size; }
    g::Area fixed_client() const { return g::scaled(g::fixed_client, scale); }
    int border() const { return g::edge * scale; }
    // Where the server draws the frame: the part of the drawing area that shows it.
    SDL_Rect server_area() const
    {
        const g::Area visible = g::visible_for(client(), scale);
        return {border(), border(), std::min(visible.width, g::frame_width * scale),
                std::min(visible.height, g::frame_height * scale)};
    }
    void present();
    void paint_screen();
    void size_changed(g::Area now);
    void dispatch(const SDL_Event& event);
    void pointer_move(int x, int y, Uint32 buttons);
    bool on_drawing_area(int x, int y) const { return kavrel::on_drawing_area(x, y, client(), scale); }
};

MainWindow::MainWindow(std::span<const std::span<const unsigned char>> frame_files)
    : state_(std::make_unique<State>())
{
    if (const char* path = std::getenv(record_variable); path && *path) {
        state_->record = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (state_->record < 0)
            throw std::runtime_error(std::string("cannot write the record of pictures to ") + path);
    }
    // A window surface without a GL framebuffer behind it: the fastest plain copy.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // Frames enlarged by the renderer stay sharp: every frame pixel a block.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    choose_x11();
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        fail("cannot open the display");
    require_visible_display();
    handle_display_errors();

    State& s = *state_;
    s.system = &current_window_system();
    // On a scaled desktop the window is the size other programs' windows are there.
    s.scale = s.system->start_scale();
    const g::Area fixed = s.size = s.fixed_client();
    s.window = SDL_CreateWindow(g::caption, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, fixed.width,
                                fixed.height, SDL_WINDOW_HIDDEN | s.system->window_flags);
    if (!s.window)
        fail("cannot create the window");
    SDL_SetWindowMinimumSize(s.window, fixed.width, fixed.height);
    SDL_SetWindowMaximumSize(s.window, fixed.width, fixed.height);

    s.screen = SDL_GetWindowSurface(s.window);
    if (!s.screen) {
        // A screen depth the window surface has no format for: SDL's renderer copes.
        const std::string why = SDL_GetError();
        s.renderer = SDL_CreateRenderer(s.window, -1, 0);
        if (!s.renderer)
            fail("cannot show pictures on this screen (" + why + ")");
    }

    // Decoded before the window shows, so a bad frame ends the run with nothing shown.
    const Uint32 format = s.screen ? s.screen->format->format : Uint32{SDL_PIXELFORMAT_RGB888};
    s.holders = decode_frames(frame_files, format, s.renderer);
    s.scale = s.system->scale(s.window, s.renderer, s.scale);
    s.size = s.fixed_client();
    if (!s.renderer)
        s.server = s.system->keep_frames(s.window, frame_files, s.holders, s.scale);

    s.system->dress(s.window, s.holders[0]->surface);
    if (s.screen)
        s.paint_screen();
    SDL_ShowWindow(s.window);
    s.system->shown(s.window, fixed);
}

MainWindow::~MainWindow()
{
    state_->server.reset();
    state_->shown.reset();
    for (auto& holder : state_->holders)
        holder.reset();
    if (state_->renderer)
        SDL_DestroyRenderer(state_->renderer);
    if (state_->window)
        SDL_DestroyWindow(state_->window);
    SDL_Quit();
}

void MainWindow::run(Kavrel& form)
{
    state_->form = &form;
    for (;;) {
        SDL_WaitEvent(nullptr); // nothing to do until the window is activated
        pump();
    }
}

PictureHandle MainWindow::holder_picture(int holder) { return holder_at(state_->holders, holder); }

void MainWindow::set_picture(PictureHandle picture)
{
    if (!picture)
        throw std::runtime_error("Picture1 cannot show an empty picture");
    // Shown at once rather than at the next pump: the pump comes only after the pass's
    // count, which would hold every frame, and so every command's effect, back one pass.
    State& s = *state_;
    s.shown = std::move(picture);
    s.present();
}

// The picture is drawn by now (the window surface's update waits for the X server),
// so the time written is one at which the screen shows it.
void MainWindow::record_picture(int frame, Time at)
{
    if (state_->record < 0)
        return;
    const RecordLine line = record_line(frame, at, now());
    if (write(state_->record, line.text, static_cast<std::size_t>(line.length)) != line.length)
        throw std::runtime_error("cannot write the record of pictures");
}

// Dispatches only the events waiting now: they are fetched once and drained without
// fetching more, so a flood of input arriving meanwhile waits for the next pump
// instead of keeping this one from returning.
void MainWindow::pump()
{
    State& s = *state_;
    if (!s.form)
        return; // no handlers before run(): events wait in the queue until then
    SDL_PumpEvents();
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1)
        s.dispatch(event);
}

Time MainWindow::now() { return StepClock::now().time_since_epoch(); }

void MainWindow::sleep_until(Time until) { state_->sleep.until(StepClock::time_point(until)); }

// SDL waits in whole milliseconds: the last part of one is slept through, and an event
// that comes then is found when the wait ends. A lost display ends the run from inside
// the wait, through the X error handlers or SDL's quit.
bool MainWindow::wait_for_event(Time until)
{
    if (until == never) {
        if (SDL_WaitEvent(nullptr) != 1)
            fail("cannot wait for the window's events");
        return true;
    }
    for (;;) {
        SDL_PumpEvents();
        if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT))
            return true;
        const Time left = until - now();
        if (left <= Time::zero())
            return false;
        if (left < std::chrono::milliseconds(1))
            StepClock::sleep_until(StepClock::time_point(until));
        else
            SDL_WaitEventTimeout(nullptr, static_cast<int>(left / std::chrono::milliseconds(1)));
    }
}

// The refresh rate of the display the window is on, as the window system reports it
// (RandR's on X11); none from Xvfb.
Time MainWindow::refresh_interval()
{
    SDL_DisplayMode mode;
    const int display = SDL_GetWindowDisplayIndex(state_->window);
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0 || mode.refresh_rate <= 0)
        return Time::zero();
    return Time(1'000'000'000 / mode.refresh_rate);
}

void MainWindow::clear_and_end()
{
    // Nothing is ever drawn on the window itself, only on Picture1 over all of it,
    // so there is nothing to clear. The run ends here; no later code runs.
    std::_Exit(EXIT_SUCCESS);
}

// The frame's top-left pixel at the drawing area's corner, one pixel to one pixel,
// clipped to the part of the drawing area that the window shows; before the first
// frame, the surface alone.
void MainWindow::State::present()
{
    const g::Area visible = g::visible_for(client(), scale);
    const SDL_Rect clip{border(), border(), visible.width, visible.height};
    SDL_Rect target{border(), border(), g::frame_width * scale, g::frame_height * scale};
    if (renderer) {
        // What a renderer presented is gone from its back buffer: draw it all again.
        paint_screen();
        if (shown && (SDL_RenderSetClipRect(renderer, &clip) != 0 ||
                      SDL_RenderCopy(renderer, shown->texture, nullptr, &target) != 0))
            fail("Picture1 cannot show the picture");
        SDL_RenderSetClipRect(renderer, nullptr);
        SDL_RenderPresent(renderer);
        return;
    }
    // A size change makes SDL drop the window surface; fetching it again is cheap
    // while it stands.
    SDL_Surface* current = SDL_GetWindowSurface(window);
    if (!current)
        fail("Picture1 cannot show the picture");
    if (current != screen || !screen_painted) {
        screen = current;
        paint_screen();
    }
    if (server) {
        // The server draws the frame, or the face before the first one; the surface
        // shows the face and edge around it, and never holds the frame's pixels.
        const SDL_Rect area = server_area();
        server->show(shown.get(), area, client(), scale);
        SDL_Rect rects[4];
        int count = 0;
        for_each_around(SDL_Rect{0, 0, screen->w, screen->h}, area, [&](const SDL_Rect& part) { rects[count++] = part; });
        // Also a round trip, so the frame is on screen when the pass goes on.
        if (SDL_UpdateWindowSurfaceRects(window, rects, count) != 0)
            fail("Picture1 cannot show the picture");
        return;
    }
    SDL_SetClipRect(screen, &clip);
    // At scale 1 a plain copy; scaled where the server cannot enlarge, SDL's stretch,
    // nearest neighbour, exact blocks at whole-number scales.
    if ((shown && SDL_BlitScaled(shown->surface, nullptr, screen, &target) != 0) ||
        SDL_UpdateWindowSurface(window) != 0)
        fail("Picture1 cannot show the picture");
}

void MainWindow::State::paint_screen()
{
    if (renderer) {
        // The background as a clear: far cheaper than a rectangle where the renderer
        // draws in software.
        const auto colour_for = [this](g::Rgb colour) {
            SDL_SetRenderDrawColor(renderer, colour.r, colour.g, colour.b, SDL_ALPHA_OPAQUE);
        };
        paint_surface(
            client(), scale, [&](g::Rgb colour) { colour_for(colour), SDL_RenderClear(renderer); },
            [&](const SDL_Rect& rect, g::Rgb colour) { colour_for(colour), SDL_RenderFillRect(renderer, &rect); });
        return;
    }
    SDL_SetClipRect(screen, nullptr);
    // Where the server draws the frame the surface stays unpainted: at scale 8 about
    // half its 50 MB is never touched, and so never resident.
    const SDL_Rect hole = server ? server_area() : SDL_Rect{};
    const g::Area area{screen->w, screen->h};
    const auto fill = [this, &hole](const SDL_Rect& rect, g::Rgb colour) {
        const Uint32 pixel = SDL_MapRGB(screen->format, colour.r, colour.g, colour.b);
        for_each_around(rect, hole, [&](const SDL_Rect& part) { SDL_FillRect(screen, &part, pixel); });
    };
    paint_surface(area, scale, [&](g::Rgb colour) { fill(SDL_Rect{0, 0, area.width, area.height}, colour); }, fill);
    screen_painted = true;
}

// A window manager may force a size on the window, the min = max hints notwithstanding:
// the picture keeps its place and scale whatever the size. Outside fullscreen and
// maximise, which it undoes itself, the window asks to have its own size back, once for
// each size forced on it: a window manager that refuses, or that puts its size back
// after granting ours, keeps its way, and the window never fights it.
void MainWindow::State::size_changed(g::Area now)
{
    size = now;
    const g::Area fixed = fixed_client();
    if (size == fixed || system->size_held(window) ||
        std::find(sizes_asked_away.begin(), sizes_asked_away.end(), size) != sizes_asked_away.end())
        return;
    sizes_asked_away.push_back(size);
    system->ask_for_size(window, fixed);
}

void MainWindow::State::dispatch(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_QUIT:
        system->quit_reported(window);
        // A close by the window system (close button, Alt+F4) ends the run, as Escape does.
        std::_Exit(EXIT_SUCCESS);
    case SDL_WINDOWEVENT:
        switch (event.window.event) {
        case SDL_WINDOWEVENT_SHOWN:
            // The first showing activates the player, whoever holds the focus: a window
            // manager may well leave it with the terminal the player was started from.
            // (The Win32 window starts on its first activation: Windows activates a
            // window as it shows it, so there that signal always comes.)
            form->Form_Activate();
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            // SDL's new surface may well lie where the old one lay: paint it anew.
            screen_painted = false;
            [[fallthrough]];
        case SDL_WINDOWEVENT_EXPOSED:
            // Repainted at the scale and size the window system has now, whatever SDL
            // saw last.
            if (const int now = system->scale(window, renderer, scale); now != scale)
                scale = now, sizes_asked_away.clear();
            if (const g::Area now = system->client_size(window, renderer); now != size)
                size_changed(now);
            present();
            break;
        case SDL_WINDOWEVENT_CLOSE:
            std::_Exit(EXIT_SUCCESS);
        default:
            break;
        }
        break;
    case SDL_KEYDOWN:
        for (const ControlKey& key : control_keys) {
            if (event.key.keysym.sym == key.key) {
                std::int16_t code = key.code;
                form->Picture1_KeyPress(code);
            }
        }
        break;
    case SDL_TEXTINPUT:
        for_each_code(event.text.text, [this](std::int16_t code) { form->Picture1_KeyPress(code); });
        break;
    case SDL_MOUSEMOTION:
        pointer_move(event.motion.x, event.motion.y, event.motion.state);
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (event.button.button == SDL_BUTTON_LEFT) {
            pressed_on_surface = on_drawing_area(event.button.x, event.button.y);
            // The second press of a double click: the first one has made its click.
            if (pressed_on_surface && event.button.clicks % 2 == 0)
                form->Picture1_DblClick();
        }
        break;
    case SDL_MOUSEBUTTONUP:
        if (event.button.button == SDL_BUTTON_LEFT && pressed_on_surface &&
            on_drawing_area(event.button.x, event.button.y))
            form->Picture1_Click();
        pressed_on_surface = false;
        break;
    default:
        break;
    }
}

// Over the edge the pointer gives no move; while a button holds the capture, moves
// anywhere arrive (pointer_input.h).
void MainWindow::State::pointer_move(int x, int y, Uint32 buttons)
{
    if (const std::optional<PointerUnits> units = pointer_units(x, y, client(), scale, buttons != 0))
        form->Picture1_MouseMove(button_state(buttons), shift_state(), units->x, units->y);
}

void report_error(const char* what) { std::fprintf(stderr, "kavrel: %s\n", what); }

} // namespace kavrel
