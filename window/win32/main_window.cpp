// The main window on Win32: the window `Kavrel` with its child `Picture1`, the display
// surface. It turns window messages into the player's handler calls and nothing more.
//
// Implements: MainWindow (create, run, holder_picture, set_picture, record_picture, pump,
// clear_and_end) and report_error.
#include "main_window.h"

#include "geometry.h"
#include "holders.h"
#include "message_wait.h"
#include "picture.h"
#include "picture_record.h"
#include "precise_sleep.h"

#include <objbase.h>
#include <windowsx.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace kavrel {

namespace g = geometry;

namespace {

constexpr wchar_t main_class[] = L"Kavrel";
constexpr wchar_t surface_class[] = L"KavrelPicture";
constexpr int icon_resource = 1; // the icon group in kavrel.rc

// A fixed single border with a title bar, system menu and minimize button: no sizing.
constexpr DWORD main_style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// Posted at the first activation. The activation arrives nested inside ShowWindow, and
// the player never returns once started, so run() starts it from its own loop instead.
// ShowWindow activates the window it shows, so the first activation always comes; the
// SDL window starts on its first showing instead, as an X11 window manager may never
// give it the focus.
constexpr UINT start_message = WM_APP + 1;

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + " (error " + std::to_string(GetLastError()) + ")");
}

std::wstring widen(const char* ascii) { return std::wstring(ascii, ascii + std::char_traits<char>::length(ascii)); }

int shift_state()
{
    return (GetKeyState(VK_SHIFT) < 0 ? 1 : 0) | (GetKeyState(VK_CONTROL) < 0 ? 2 : 0) |
           (GetKeyState(VK_MENU) < 0 ? 4 : 0);
}

int button_state(WPARAM keys)
{
    return ((keys & MK_LBUTTON) ? 1 : 0) | ((keys & MK_RBUTTON) ? 2 : 0) | ((keys & MK_MBUTTON) ? 4 : 0);
}

// A function of a system DLL that older systems lack, or null there: the 32-bit program
// still starts on them.
template <typename Function> Function* system_function(const wchar_t* dll, const char* name)
{
    const FARPROC found = GetProcAddress(GetModuleHandleW(dll), name);
    return reinterpret_cast<Function*>(reinterpret_cast<void*>(found));
}

// The dots per inch the window is shown at. GetDpiForWindow (Windows 10 on) gives the
// dpi of the window's own screen as the system treats this process: a per-monitor
// aware one gets its screen's real dpi, while one the system scales itself (the
// manifest ignored, say) gets 96, and must not scale again. Without it the screen's
// LOGPIXELSX is the desktop's dpi, which Windows 8.1 and earlier give an aware process
// as they are. Under Wine, with LogPixels at 192, both read 192.
UINT window_dpi(HWND window)
{
    static const auto dpi_for_window = system_function<UINT WINAPI(HWND)>(L"user32.dll", "GetDpiForWindow");
    if (dpi_for_window)
        return dpi_for_window(window);
    const HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
    if (screen)
        ReleaseDC(nullptr, screen);
    return static_cast<UINT>(dpi);
}

// The window's outer size for a client area of `client`, with its caption and borders
// at `dpi` where the system can say so.
SIZE window_size(g::Area client, DWORD style, UINT dpi)
{
    static const auto adjust_for_dpi =
        system_function<BOOL WINAPI(RECT*, DWORD, BOOL, DWORD, UINT)>(L"user32.dll", "AdjustWindowRectExForDpi");
    RECT frame{0, 0, client.width, client.height};
    if (!adjust_for_dpi || !adjust_for_dpi(&frame, style, FALSE, 0, dpi))
        AdjustWindowRectEx(&frame, style, FALSE, 0);
    return {frame.right - frame.left, frame.bottom - frame.top};
}

// The wall clock to within a microsecond where the system keeps it so (Windows 8 on),
// else to its tick: in nanoseconds since 1970.
long long wall_clock()
{
    static const auto precise =
        system_function<VOID WINAPI(FILETIME*)>(L"kernel32.dll", "GetSystemTimePreciseAsFileTime");
    FILETIME time;
    (precise ? precise : GetSystemTimeAsFileTime)(&time);
    constexpr long long from_1601_to_1970 = 116444736000000000LL; // in 100 ns units
    const long long units = static_cast<long long>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
    return (units - from_1601_to_1970) * 100;
}

void write_line(HANDLE record, const RecordLine& line)
{
    DWORD written = 0;
    if (!WriteFile(record, line.text, static_cast<DWORD>(line.length), &written, nullptr) ||
        written != static_cast<DWORD>(line.length))
        fail("cannot write the record of pictures");
}

// The record of pictures at `path`, begun with its clock line: the counter read on
// either side of the wall clock, the closest of a few readings, so the two are as near
// the same moment as the system lets them be.
HANDLE open_record(const wchar_t* path)
{
    const HANDLE record = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (record == INVALID_HANDLE_VALUE)
        fail("cannot write the record of pictures");
    Time counter{}, spread = Time::max();
    long long wall = 0;
    for (int reading = 0; reading < 5; ++reading) {
        const Time before = StepClock::now().time_since_epoch();
        const long long at = wall_clock();
        const Time after = StepClock::now().time_since_epoch();
        if (after - before < spread)
            spread = after - before, counter = before + (after - before) / 2, wall = at;
    }
    write_line(record, clock_line(counter, wall));
    return record;
}

} // namespace

struct MainWindow::State {
    HWND window = nullptr;     // the main window Kavrel
    HWND surface = nullptr;    // Picture1
    HDC picture_dc = nullptr;  // holds the shown picture for BitBlt
    Holders holders;
    PictureHandle shown;       // Picture1's picture
    PreciseSleep<StepClock> sleep; // for the end of each count
    bool activated = false;
    bool pressed_on_surface = false; // a left press began over the drawing area
    int scale = 1;                   // device pixels to a pixel of the frames
    std::exception_ptr failure;      // raised in a window procedure, rethrown by dispatch
    Kavrel* form = nullptr;
    HANDLE record = INVALID_HANDLE_VALUE; // the record of pictures, where one was asked for

    g::Area fixed_client() const { return g::scaled(g::fixed_client, scale); }
    g::Area surface_area() const { return g::surface_for(fixed_client(), scale); }
    // Where the drawing area starts in Picture1's client area. At scale 1 the system
    // draws the sunken edge around the client area (WS_EX_CLIENTEDGE); its edge is
    // 2 pixels at any dpi, too thin on a scaled screen, so there present() paints one
    // `scale` times as wide inside the client area.
    int inset() const { return scale > 1 ? g::edge * scale : 0; }
    bool on_drawing_area(int x, int y) const
    {
        return g::in_drawing_area(x - inset(), y - inset(), surface_area(), scale);
    }

    void register_classes(HINSTANCE instance);
    void fit_to_scale(UINT dpi);
    void present();
    void paint_edge(HDC target);
    void dispatch(const MSG& message);
    void rethrow();
    LRESULT main_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT surface_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    void pointer_move(int x, int y, WPARAM keys);

    static LRESULT CALLBACK main_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    static LRESULT CALLBACK surface_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    using Handler = LRESULT (State::*)(HWND, UINT, WPARAM, LPARAM);
    static LRESULT guarded(Handler handler, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
};

MainWindow::MainWindow(std::span<const std::span<const unsigned char>> frame_files)
    : state_(std::make_unique<State>())
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)))
        fail("cannot start COM");

    State& s = *state_;
    if (wchar_t path[MAX_PATH]; GetEnvironmentVariableW(L"KAVREL_RECORD", path, MAX_PATH) - 1u < MAX_PATH - 1u)
        s.record = open_record(path);
    // Decoded before the window shows, so a bad frame ends the run with nothing shown.
    s.holders = decode_frames(frame_files);

    const HINSTANCE instance = GetModuleHandleW(nullptr);
    s.register_classes(instance);

    // Created at the unscaled size; sized to the scale of its screen once it has one.
    const SIZE unscaled = window_size(g::fixed_client, main_style, USER_DEFAULT_SCREEN_DPI);
    s.window = CreateWindowExW(0, main_class, widen(g::caption).c_str(), main_style | WS_CLIPCHILDREN,
                               CW_USEDEFAULT, CW_USEDEFAULT, unscaled.cx, unscaled.cy, nullptr, nullptr,
                               instance, &s);
    if (!s.window)
        fail("cannot create the window");
    // Twice as tall as the client area: its lower half, bottom edge included, lies
    // outside the window.
    s.surface = CreateWindowExW(WS_EX_CLIENTEDGE, surface_class, L"Picture1", WS_CHILD | WS_VISIBLE, 0, 0,
                                g::surface_width, g::surface_height, s.window, nullptr, instance, &s);
    if (!s.surface)
        fail("cannot create Picture1");
    s.fit_to_scale(window_dpi(s.window));
    s.picture_dc = CreateCompatibleDC(nullptr);
    if (!s.picture_dc)
        fail("cannot create a drawing context");

    ShowWindow(s.window, SW_SHOWNORMAL);
    SetFocus(s.surface); // keys typed from the first moment reach the surface
    UpdateWindow(s.window);
}

MainWindow::~MainWindow()
{
    if (state_->picture_dc)
        DeleteDC(state_->picture_dc); // first: a bitmap still selected into it cannot be deleted
    state_->shown.reset();
    for (auto& holder : state_->holders)
        holder.reset();
    if (state_->window)
        DestroyWindow(state_->window);
    CoUninitialize();
}

void MainWindow::run(Kavrel& form)
{
    State& s = *state_;
    s.form = &form;
    MSG message;
    for (;;) {
        if (GetMessageW(&message, nullptr, 0, 0) == -1)
            fail("cannot read the window's messages");
        if (message.message == start_message)
            form.Form_Activate(); // never returns
        else
            s.dispatch(message);
    }
}

PictureHandle MainWindow::holder_picture(int holder) { return holder_at(state_->holders, holder); }

void MainWindow::set_picture(PictureHandle picture)
{
    if (!picture)
        throw std::runtime_error("Picture1 cannot show an empty picture");
    // Painted at once rather than at the next pump: the pump comes only after the pass's
    // count, which would hold every frame, and so every command's effect, back one pass.
    State& s = *state_;
    s.shown = std::move(picture);
    if (!InvalidateRect(s.surface, nullptr, FALSE) || !UpdateWindow(s.surface))
        fail("Picture1 cannot show the picture");
    s.rethrow(); // a failed paint
}

// The surface has painted the picture by now (UpdateWindow paints before it returns).
// The times are the performance counter's, as the player's clock reads it.
void MainWindow::record_picture(int frame, Time at)
{
    const State& s = *state_;
    if (s.record == INVALID_HANDLE_VALUE)
        return;
    write_line(s.record, record_line(frame, at, now()));
}

// Dispatches the messages waiting now. A message stamped later than the pump's start
// arrived meanwhile: it is the last one taken, so a flood of input cannot keep the
// pump from returning.
void MainWindow::pump()
{
    State& s = *state_;
    const DWORD start = GetTickCount();
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        s.dispatch(message);
        if (static_cast<LONG>(message.time - start) > 0)
            break;
    }
    s.rethrow(); // a message sent by the system inside PeekMessage may have failed too
}

Time MainWindow::now() { return StepClock::now().time_since_epoch(); }

void MainWindow::sleep_until(Time until) { state_->sleep.until(StepClock::time_point(until)); }

// The system's message wait keeps to its 15.6 ms tick; the high-resolution timer among
// its handles ends it on time. MWMO_INPUTAVAILABLE also wakes it for messages a previous
// pump left in the queue, which a plain wait would sleep through.
bool MainWindow::wait_for_event(Time until)
{
    if (until == never) {
        if (MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) == WAIT_FAILED)
            fail("cannot wait for the window's messages");
        return true;
    }
    const DWORD woke = wait_for_message(StepClock::time_point(until));
    if (woke == WAIT_FAILED)
        fail("cannot wait for the window's messages");
    return woke != WAIT_TIMEOUT;
}

// The monitor the window is on, at the rate it refreshes now.
Time MainWindow::refresh_interval()
{
    MONITORINFOEXW monitor{};
    monitor.cbSize = sizeof monitor;
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    if (!GetMonitorInfoW(MonitorFromWindow(state_->window, MONITOR_DEFAULTTONEAREST), &monitor) ||
        !EnumDisplaySettingsW(monitor.szDevice, ENUM_CURRENT_SETTINGS, &mode) || mode.dmDisplayFrequency <= 1)
        return Time::zero(); // 0 and 1 stand for the hardware's default rate
    return Time(1'000'000'000 / mode.dmDisplayFrequency);
}

void MainWindow::clear_and_end()
{
    // Nothing is ever drawn on the window itself, only on Picture1 over all of it,
    // so there is nothing to clear. The run ends here; no later code runs.
    ExitProcess(EXIT_SUCCESS);
}

void MainWindow::State::register_classes(HINSTANCE instance)
{
    WNDCLASSEXW main_kind{};
    main_kind.cbSize = sizeof main_kind;
    main_kind.lpfnWndProc = main_procedure;
    main_kind.hInstance = instance;
    main_kind.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(icon_resource));
    main_kind.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(icon_resource), IMAGE_ICON,
                                                      GetSystemMetrics(SM_CXSMICON),
                                                      GetSystemMetrics(SM_CYSMICON), 0));
    main_kind.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    main_kind.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    main_kind.lpszClassName = main_class;
    if (!RegisterClassExW(&main_kind))
        fail("cannot register the window class");

    // Double clicks arrive only for a class that asks for them.
    WNDCLASSEXW surface_kind = main_kind;
    surface_kind.style = CS_DBLCLKS;
    surface_kind.lpfnWndProc = surface_procedure;
    surface_kind.hIcon = surface_kind.hIconSm = nullptr;
    surface_kind.lpszClassName = surface_class;
    if (!RegisterClassExW(&surface_kind))
        fail("cannot register the surface class");
}

// The window and Picture1 at the scale of `dpi`: the client area 512 x 384 and the
// surface 512 x 768 pixels of the frames, each `scale` device pixels wide. The window
// keeps its top-left corner.
void MainWindow::State::fit_to_scale(UINT dpi)
{
    scale = g::scale_for_dpi(dpi);
    const SIZE outer = window_size(fixed_client(), main_style, dpi);
    if (!SetWindowPos(window, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
        fail("cannot size the window");
    SetWindowLongPtrW(surface, GWL_EXSTYLE, scale > 1 ? 0 : WS_EX_CLIENTEDGE);
    const g::Area size = surface_area();
    if (!SetWindowPos(surface, nullptr, 0, 0, size.width, size.height,
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED))
        fail("cannot size Picture1");
    InvalidateRect(surface, nullptr, FALSE);
}

// The frame's top-left pixel at the drawing area's corner, clipped to the drawing area,
// each pixel a `scale` x `scale` block; the control face below it. Every pixel is
// painted here, so no erase comes first.
//
// The frames stay at their own size and StretchBlt enlarges the shown one in the copy:
// COLORONCOLOR takes the nearest pixel, never a mix, so each block is that pixel's
// colour exactly. Frames enlarged once would make the 24 of them take scale^2 times
// the memory (72 MB at scale 2, more at larger scales in a 32-bit program) and would
// have to be made again when the window moves to a screen of another scale.
void MainWindow::State::present()
{
    PAINTSTRUCT paint;
    const HDC target = BeginPaint(surface, &paint);
    RECT area;
    GetClientRect(surface, &area);
    InflateRect(&area, -inset(), -inset()); // the drawing area
    bool shown_ok = true;
    if (shown) {
        // Only the frame's columns that fit the drawing area: the rest would cover the edge.
        const int columns = std::min(g::frame_width, g::drawing_width);
        SelectObject(picture_dc, shown->bitmap);
        SetStretchBltMode(target, COLORONCOLOR); // at scale 1, a plain copy
        shown_ok = StretchBlt(target, area.left, area.top, columns * scale, g::frame_height * scale, picture_dc,
                              0, 0, columns, g::frame_height, SRCCOPY);
        area.top += g::frame_height * scale;
    }
    FillRect(target, &area, GetSysColorBrush(COLOR_BTNFACE));
    if (scale > 1)
        paint_edge(target);
    EndPaint(surface, &paint);
    if (!shown_ok)
        fail("Picture1 cannot show the picture");
}

// The sunken edge around Picture1's client area, each line `scale` pixels wide, in the
// system's 3D colours as the system draws its own client edge. The bottom one lies
// below the window.
void MainWindow::State::paint_edge(HDC target)
{
    // The system colour of each shade, in the order of geometry::Shade.
    constexpr int colours[] = {COLOR_3DSHADOW, COLOR_3DDKSHADOW, COLOR_3DLIGHT, COLOR_3DHIGHLIGHT};
    for (const g::EdgeLine& line : g::edge_lines(surface_area(), scale)) {
        const RECT rect{line.x, line.y, line.x + line.width, line.y + line.height};
        FillRect(target, &rect, GetSysColorBrush(colours[static_cast<int>(line.shade)]));
    }
}

void MainWindow::State::dispatch(const MSG& message)
{
    TranslateMessage(&message);
    DispatchMessageW(&message);
    rethrow();
}

// An error of a handler travels here instead of through the system's code that called
// the window procedure, which C++ exceptions must not cross.
void MainWindow::State::rethrow()
{
    if (failure)
        std::rethrow_exception(std::exchange(failure, nullptr));
}

LRESULT MainWindow::State::main_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_ACTIVATE:
        if (LOWORD(wparam) == WA_INACTIVE || HIWORD(wparam) != 0) // inactive or minimized
            break;
        SetFocus(surface); // Picture1 holds the focus whenever the window is active
        if (!activated) {
            activated = true;
            PostMessageW(hwnd, start_message, 0, 0);
        }
        return 0;
    case WM_SETFOCUS:
        SetFocus(surface);
        return 0;
    case WM_CLOSE:
        // A close by the window system (close menu, Alt+F4) ends the run, as Escape does.
        ExitProcess(EXIT_SUCCESS);
    case WM_DPICHANGED: {
        // Moved to a screen of another scale: the window takes the place the system
        // suggests, then the size of the new scale, which the suggestion misses when the
        // dpi changes by another ratio than the whole-number scale does (96 to 144).
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        fit_to_scale(LOWORD(wparam));
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT MainWindow::State::surface_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_ERASEBKGND:
        return 1; // present() paints the background with the picture, without flicker
    case WM_PAINT:
        present();
        return 0;
    case WM_CHAR: {
        auto code = static_cast<std::int16_t>(wparam); // one UTF-16 code unit
        form->Picture1_KeyPress(code);
        return 0;
    }
    case WM_MOUSEMOVE:
        pointer_move(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam), wparam);
        return 0;
    case WM_LBUTTONDOWN:
        SetCapture(hwnd); // moves outside the surface arrive until the button is up
        pressed_on_surface = true;
        return 0;
    case WM_LBUTTONUP:
        ReleaseCapture();
        if (pressed_on_surface && on_drawing_area(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)))
            form->Picture1_Click();
        pressed_on_surface = false;
        return 0;
    case WM_LBUTTONDBLCLK:
        // Takes the place of the second press: the first press and release have clicked.
        form->Picture1_DblClick();
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Over the edge the pointer gives no move (at scale 1 the system's edge lies outside
// the client area, at larger ones ours is skipped here); while the capture holds,
// moves anywhere arrive, negative ones included.
void MainWindow::State::pointer_move(int x, int y, WPARAM keys)
{
    if (GetCapture() != surface && !on_drawing_area(x, y))
        return;
    const int px = x - inset(), py = y - inset();
    form->Picture1_MouseMove(button_state(keys), shift_state(), g::unit_x(px, scale), g::unit_y(py, scale));
}

LRESULT CALLBACK MainWindow::State::main_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    return guarded(&State::main_message, hwnd, message, wparam, lparam);
}

LRESULT CALLBACK MainWindow::State::surface_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    return guarded(&State::surface_message, hwnd, message, wparam, lparam);
}

// Finds the state that CreateWindowEx was given and runs the handler, keeping any
// error for dispatch() to rethrow once the system's code has returned.
LRESULT MainWindow::State::guarded(Handler handler, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* state = reinterpret_cast<State*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!state)
        return DefWindowProcW(hwnd, message, wparam, lparam);
    try {
        return (state->*handler)(hwnd, message, wparam, lparam);
    } catch (...) {
        state->failure = std::current_exception();
        return 0;
    }
}

void report_error(const char* what)
{
    std::fprintf(stderr, "kavrel: %s\n", what);
    MessageBoxA(nullptr, what, "Kavrel", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

} // namespace kavrel
