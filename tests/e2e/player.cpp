#include "player.h"

namespace kavrel::e2e {

namespace {

Environment environment(const std::string& record)
{
    Environment variables{{"SDL_VIDEODRIVER", "x11"}};
    if (!record.empty())
        variables.emplace_back("KAVREL_RECORD", record);
    return variables;
}

} // namespace

// SDL on X11 alone, the display the test gave it.
Player::Player(const std::string& display, const std::string& record)
    : ChildProcess(KAVREL_EXECUTABLE, {"kavrel"}, display, environment(record))
{
}

} // namespace kavrel::e2e
