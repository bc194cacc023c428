#include "player.h"

namespace kavrel::e2e {

// SDL on X11 alone, the display the test gave it.
Player::Player(const std::string& display)
    : ChildProcess(KAVREL_EXECUTABLE, {"kavrel"}, display, {{"SDL_VIDEODRIVER", "x11"}})
{
}

} // namespace kavrel::e2e
