// The Windows window's wait, probed from inside: the real window, with the real player
// on it through a window that passes every call on. Once the player has run a while it
// takes what waits, posts a typed '-' to Picture1 and asks the window to wait until a
// time already past, as a loop running behind does: the wait must report the message,
// and the pump after it give the player its key (n becomes -1). Exit status 0 where
// both held, 2 where the wait said no message, 3 where the key did not reach the player.
#include "frame_files.h"
#include "main_window.h"
#include "pass_through_window.h"

#include <windows.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

class Probe final : public kavrel::testing::PassThroughWindow<kavrel::MainWindow> {
public:
    using PassThroughWindow::PassThroughWindow;

private:
    void after_pump() override
    {
        if (++pumps_ == 50) // start-up's 23 pumps and a second of the loop's
            wait_late();
    }

    [[noreturn]] void wait_late()
    {
        for (int round = 0; round < 100 && window_.wait_for_event(window_.now()); ++round)
            window_.pump(); // what came before
        const HWND surface = FindWindowExW(FindWindowW(L"Kavrel", nullptr), nullptr, L"KavrelPicture", nullptr);
        PostMessageW(surface, WM_CHAR, L'-', 0);
        const bool event = window_.wait_for_event(window_.now() - 1s);
        if (event)
            window_.pump();
        ExitProcess(!event ? 2 : form_->n != -1 ? 3 : 0);
    }

    int pumps_ = 0;
};

} // namespace

int main()
{
    kavrel::MainWindow window(kavrel::frame_files());
    Probe probe(window);
    kavrel::Kavrel form(probe);
    probe.attach(form);
    window.run(form);
}
