// Keyboard and mouse, driven through XTEST, judged by the frames that follow.
#include "player_window.h"

#include <iostream>
#include <thread>
#include <utility>

namespace kavrel::e2e {
namespace {

int wrap(int frame) { return (frame + 48) % 24; }

// Each table row is known by its `name`, in test names and in failure messages.
template <typename Row>
concept NamedRow = requires(const Row& row) { std::string(row.name); };
template <NamedRow Row> std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.name; }
constexpr auto row_name = [](const auto& row) { return std::string(row.param.name); };

enum class Effect { run_backward, run_forward, stop_or_step_back, stop_or_step_forward };

struct CommandKey {
    const char* name;
    KeySym key;
    Effect effect;
};

constexpr CommandKey command_keys[] = {
    {"minus", XK_minus, Effect::run_backward},
    {"keypad_minus", XK_KP_Subtract, Effect::run_backward},
    {"plus", XK_plus, Effect::run_forward},
    {"keypad_plus", XK_KP_Add, Effect::run_forward},
    {"comma", XK_comma, Effect::run_forward},
    {"slash", XK_slash, Effect::stop_or_step_back},
    {"keypad_slash", XK_KP_Divide, Effect::stop_or_step_back},
    {"asterisk", XK_asterisk, Effect::stop_or_step_forward},
    {"keypad_asterisk", XK_KP_Multiply, Effect::stop_or_step_forward},
    {"space", XK_space, Effect::stop_or_step_forward},
    {"period", XK_period, Effect::stop_or_step_forward},
    {"keypad_period", XK_KP_Decimal, Effect::stop_or_step_forward},
};

class CommandKeys : public PlayerWindow, public testing::WithParamInterface<CommandKey> {};

TEST_P(CommandKeys, RunStopOrStep)
{
    const CommandKey& command = GetParam();
    wait_for_playback(); // it starts running forward
    switch (command.effect) {
    case Effect::run_backward:
        press(command.key);
        expect_running(-1);
        break;
    case Effect::run_forward:
        press(XK_minus);
        expect_running(-1);
        press(command.key);
        expect_running(+1);
        break;
    case Effect::stop_or_step_back:
    case Effect::stop_or_step_forward: {
        const int step = command.effect == Effect::stop_or_step_forward ? 1 : -1;
        press(command.key);
        const int stopped = wait_until_still();
        press(command.key);
        const int once = wait_until_moved_and_still(stopped);
        EXPECT_EQ(once, wrap(stopped + step)) << "stopped on " << stopped;
        press(command.key);
        EXPECT_EQ(wait_until_moved_and_still(once), wrap(stopped + 2 * step)) << "stopped on " << stopped;
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Input, CommandKeys, testing::ValuesIn(command_keys),
                         row_name);

using Keys = PlayerWindow;

// Two commands typed between two passes reach one pump, and only the later acts: also
// while stopped, where the player sleeps until the first of them comes.
TEST_F(Keys, RunKeysTypedTogetherWhileStoppedActAsTheLastAlone)
{
    wait_for_playback();
    move_to(509, 383); // the slowest pace: a count of about 0.12 s
    press(XK_asterisk);
    const int stopped = wait_until_still();
    x_.type_together({XK_minus, XK_plus});
    const std::vector<int> frames = watch(2);
    EXPECT_EQ(frames[1], wrap(stopped + 2)) << "stopped on " << stopped << ", then " << frame_list(frames);
    EXPECT_EQ(frames[2], wrap(stopped + 3)) << "stopped on " << stopped << ", then " << frame_list(frames);
}

struct OtherKey {
    const char* name;
    KeySym key;
};

constexpr OtherKey other_keys[] = {{"letter", XK_a}, {"Return", XK_Return}, {"BackSpace", XK_BackSpace}};

class OtherKeys : public PlayerWindow, public testing::WithParamInterface<OtherKey> {};

TEST_P(OtherKeys, ChangeNothing)
{
    const KeySym key = GetParam().key;
    wait_for_playback();
    press(XK_minus);
    expect_running(-1);
    press(key);
    expect_running(-1);

    press(XK_asterisk);
    const int stopped = wait_until_still();
    press(key);
    EXPECT_EQ(wait_until_still(), stopped);
}

INSTANTIATE_TEST_SUITE_P(Input, OtherKeys, testing::ValuesIn(other_keys),
                         row_name);

enum class State { start_up, running, stopped, scrub_mode };

struct EscapeCase {
    const char* name;
    State state;
};

constexpr EscapeCase escape_cases[] = {
    {"during_start_up", State::start_up},
    {"while_running", State::running},
    {"while_stopped", State::stopped},
    {"in_scrub_mode", State::scrub_mode},
};

class EscapeKey : public PlayerWindow, public testing::WithParamInterface<EscapeCase> {};

TEST_P(EscapeKey, EndsTheRun)
{
    switch (GetParam().state) {
    case State::start_up:
        wait_for_focus(); // the earliest moment a key can reach the window
        break;
    case State::running:
        wait_for_playback();
        break;
    case State::stopped:
        wait_for_playback();
        press(XK_space);
        wait_until_still();
        break;
    case State::scrub_mode:
        wait_for_playback();
        move_to(200, 100);
        x_.click();
        move_to(200, 150); // in scrub mode a move stops the run
        wait_until_still();
        break;
    }
    press(XK_Escape);
    EXPECT_EQ(end_status(), "exit status 0");
}

INSTANTIATE_TEST_SUITE_P(Input, EscapeKey, testing::ValuesIn(escape_cases),
                         row_name);

using Mouse = PlayerWindow;

TEST_F(Mouse, DoubleClickEndsTheRun)
{
    wait_for_playback();
    move_to(250, 150);
    x_.double_click();
    EXPECT_EQ(end_status(), "exit status 0");
}

// Near the top-left corner a pass takes about 0.1 ms, yet the window gets no more
// pictures than a display refreshes (Xvfb names no rate: 60 a second).
TEST_F(Mouse, AtTheFastestPaceNoMorePicturesThanTheDisplayShows)
{
    wait_for_playback();
    for (const auto& [x, y] : {std::pair{3, 3}, std::pair{102, 82}}) {
        move_to(x, y);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const int pictures = x_.count_drawings(window_, {400, 300}, std::chrono::milliseconds(2000));
        std::cout << "pictures in 2 s with the pointer at (" << x << ", " << y << "): " << pictures << '\n';
        EXPECT_LE(pictures, 2 * 60 + 2) << "at (" << x << ", " << y << ")";
        EXPECT_GE(pictures, 2 * 20) << "at (" << x << ", " << y << "): it must still play";
    }
}

// The pace follows x * y in surface units: the left edge of the drawing area is
// x = 0, no count at all; its lowest visible row at the right is x * 30 * y of about
// 2.9 million, three times the start count.
TEST_F(Mouse, PointerAtTheLeftEdgeRunsFasterThanAtTheLowerRight)
{
    wait_for_playback();
    move_to(2, 200);
    const double fast = changes_per_second(std::chrono::milliseconds(1500));
    move_to(509, 383);
    const double slow = changes_per_second(std::chrono::milliseconds(3000));
    std::cout << "frame changes per second: left edge " << fast << " (at most the sampling rate), lower right "
              << slow << ", ratio " << fast / slow << '\n';
    RecordProperty("pace_ratio", std::to_string(fast / slow));
    EXPECT_GT(fast, slow);
}

struct SavedRun {
    const char* name;
    KeySym key;
    int direction;
};

constexpr SavedRun saved_runs[] = {{"forward", XK_plus, +1}, {"backward", XK_minus, -1}};

class ScrubMode : public PlayerWindow, public testing::WithParamInterface<SavedRun> {};

TEST_P(ScrubMode, StepsWithVerticalMovesThenRestoresTheRun)
{
    const SavedRun& run = GetParam();
    wait_for_playback();
    press(run.key);
    expect_running(run.direction);

    move_to(100, 60);
    x_.click(); // scrub mode on: the run goes on until the first move
    move_to(100, 100);
    int frame = wait_until_still();

    struct Move {
        int y;
        int step;
    };
    constexpr Move moves[] = {{140, +1}, {180, +1}, {150, -1}, {120, -1}, {90, -1}, {95, +1}};
    for (const Move& move : moves) {
        move_to(100, move.y);
        const int expected = wrap(frame + move.step);
        frame = wait_until_moved_and_still(frame);
        ASSERT_EQ(frame, expected) << "after the move to y " << move.y;
    }

    // Far from the first click, so that the second one is no double click.
    move_to(400, 300);
    wait_until_moved_and_still(frame);
    x_.click(); // scrub mode off: the saved run comes back
    move_to(509, 383); // a slow pace, to see its direction
    expect_running(run.direction);
}

INSTANTIATE_TEST_SUITE_P(Input, ScrubMode, testing::ValuesIn(saved_runs),
                         row_name);

} // namespace
} // namespace kavrel::e2e
