// Wires the program: the embedded frames into the window, the window into the player.
#include "frame_files.h"
#include "main_window.h"

#include <cstdlib>
#include <exception>

int main()
{
    try {
        kavrel::MainWindow window(kavrel::frame_files());
        kavrel::Kavrel form(window);
        window.run(form);
    } catch (const std::exception& error) {
        kavrel::report_error(error.what());
        return EXIT_FAILURE;
    }
}
