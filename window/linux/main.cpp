// Wires the program on Linux: the embedded frames into a window, the window into the
// player. On a Wayland session the window is our own Wayland client; elsewhere, and
// where the compositor cannot be used before the window shows (gone, silent, without
// a seat), SDL's window on X11.
#include "frame_files.h"
#include "main_window.h"
#include "wayland_main_window.h"

#include <cstdlib>
#include <strings.h>
#include <exception>
#include <optional>

namespace {

// A Wayland session, unless the user chose another driver than Wayland (SDL_VIDEODRIVER,
// as SDL's own choice reads it; an empty choice is none).
bool wayland_session()
{
    const char* session = std::getenv("WAYLAND_DISPLAY");
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    return session && *session && (!chosen || !*chosen || strcasecmp(chosen, "wayland") == 0);
}

// X11 to fall back on: DISPLAY is set and the user chose no driver.
bool x11_there()
{
    const char* x11 = std::getenv("DISPLAY");
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    return x11 && *x11 && !(chosen && *chosen);
}

} // namespace

int main()
{
    try {
        if (wayland_session()) {
            try {
                kavrel::WaylandMainWindow window(kavrel::frame_files(), x11_there());
                kavrel::Kavrel form(window);
                window.run(form);
            } catch (const kavrel::CompositorUnusable& why) {
                if (!x11_there())
                    throw;
            }
        }
        kavrel::MainWindow window(kavrel::frame_files());
        kavrel::Kavrel form(window);
        window.run(form);
    } catch (const std::exception& error) {
        kavrel::report_error(error.what());
        return EXIT_FAILURE;
    }
}
