// The Wayland window's wait, probed from inside: the real window, with the real player
// on it through a window that passes every call on. When the test writes "hold" on
// stdin, the player stops reading the compositor as a loop far behind does and prints
// "holding"; the test sends a key and writes "go"; then the window is asked to wait
// until a time long past, again and again for up to 5 s as such a loop would, and the
// probe prints "event" once a wait reports one, then pumps it to the player and prints
// the player's n ('-' sets -1). It ends with 0 where the key came through, else 1.
#include "frame_files.h"
#include "pass_through_window.h"
#include "wayland_main_window.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace std::chrono_literals;

// The line the test wrote on stdin, if one waits there.
std::string line_waiting()
{
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 0) <= 0)
        return {};
    char text[64] = {};
    const ssize_t got = read(STDIN_FILENO, text, sizeof text - 1);
    return got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
}

std::string line_read()
{
    std::string line;
    while ((line = line_waiting()).empty())
        usleep(10000);
    return line;
}

class Probe final : public kavrel::testing::PassThroughWindow<kavrel::WaylandMainWindow> {
public:
    using PassThroughWindow::PassThroughWindow;

private:
    void after_pump() override
    {
        if (line_waiting().rfind("hold", 0) == 0)
            hold_then_wait_late();
    }

    [[noreturn]] void hold_then_wait_late()
    {
        while (window_.wait_for_event(window_.now())) // what came before the hold
            window_.pump();
        std::printf("holding\n");
        std::fflush(stdout);
        line_read(); // "go": the key is with the compositor
        const kavrel::Time give_up = window_.now() + 5s;
        bool event = false;
        while (!event && window_.now() < give_up) {
            event = window_.wait_for_event(window_.now() - 1s);
            if (!event)
                usleep(10000);
        }
        if (event)
            window_.pump();
        std::printf("%s n %g\n", event ? "event" : "no event", form_->n);
        std::fflush(stdout);
        std::_Exit(event && form_->n == -1 ? EXIT_SUCCESS : EXIT_FAILURE);
    }

};

} // namespace

int main()
{
    kavrel::WaylandMainWindow window(kavrel::frame_files(), false);
    Probe probe(window);
    kavrel::Kavrel form(probe);
    probe.attach(form);
    window.run(form);
}
