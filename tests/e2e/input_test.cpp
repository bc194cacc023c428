// Keyboard and mouse, driven through XTEST, judged by the record's pictures that follow
// and by looks at the window that must show them.
#include "player_window.h"

#include <future>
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
        expect_running(-1, Turn::run_key);
        break;
    case Effect::run_forward:
        press(XK_minus);
        expect_running(-1, Turn::run_key);
        press(command.key);
        expect_running(+1, Turn::run_key);
        break;
    case Effect::stop_or_step_back:
    case Effect::stop_or_step_forward: {
        const int step = command.effect == Effect::stop_or_step_forward ? 1 : -1;
        press(command.key);
        const int stopped = wait_until_still();
        // Each press while stopped is one picture, one frame on.
        for (int presses = 1; presses <= 2; ++presses) {
            press(command.key);
            EXPECT_EQ(wait_until_moved_and_still(), wrap(stopped + presses * step)) << "stopped on " << stopped;
            EXPECT_EQ(since_input().size(), 1U) << "pictures after press " << presses << ": " << frames_of(since_input());
        }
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
    type_together({XK_minus, XK_plus});
    const std::vector<Shown> pictures = watch(2);
    EXPECT_EQ(pictures[0].frame, wrap(stopped + 2)) << "stopped on " << stopped << ", then " << frames_of(pictures);
    EXPECT_EQ(pictures[1].frame, wrap(stopped + 3)) << "stopped on " << stopped << ", then " << frames_of(pictures);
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
    expect_running(-1, Turn::run_key);
    press(key);
    expect_running(-1, Turn::none);

    press(XK_asterisk);
    const int stopped = wait_until_still();
    press(key);
    EXPECT_EQ(wait_until_still(), stopped);
    EXPECT_EQ(frames_of(since_input()), "") << "pictures after the key";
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
        click();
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
    double_click();
    EXPECT_EQ(end_status(), "exit status 0");
}

// Near the top-left corner a pass takes about 0.1 ms, yet the window gets no more
// pictures than a display refreshes (Xvfb names no rate: 60 a second), counted by the
// X server; and in the record no picture comes sooner than a refresh after the last.
TEST_F(Mouse, AtTheFastestPaceNoMorePicturesThanTheDisplayShows)
{
    wait_for_playback();
    for (const auto& [x, y] : {std::pair{3, 3}, std::pair{102, 82}}) {
        move_to(x, y);
        watch(3); // the move has taken effect
        playback_->mark();
        const int pictures = x_.count_drawings(window_, {400, 300}, std::chrono::milliseconds(2000));
        const std::vector<Shown> recorded = since_input();
        std::cout << "pictures in 2 s with the pointer at (" << x << ", " << y << "): " << pictures << '\n';
        EXPECT_LE(pictures, 2 * 60 + 2) << "at (" << x << ", " << y << ")";
        EXPECT_GE(pictures, 2 * 20) << "at (" << x << ", " << y << "): it must still play";
        EXPECT_EQ(refresh_faults(recorded), "") << "at (" << x << ", " << y << ")";
        EXPECT_GE(shown(), 0);
    }
}

// In scrub mode each move of the pointer steps the frame, and a pointer moving as fast
// as XTEST can move it asks for a step at nearly every pass (0.4 ms): still the window
// gets no more pictures than the display shows, and no picture of the record comes
// sooner than a refresh after the last.
TEST_F(Mouse, InScrubModeAMovingPointerGetsNoMorePicturesThanTheDisplayShows)
{
    wait_for_playback();
    move_to(100, 60);
    click(); // scrub mode on
    move_to(100, 100);
    wait_until_still();
    playback_->mark();
    auto moves = std::async(std::launch::async, [this] {
        XSession hand(xvfb_.display());
        return hand.shake_pointer(window_, 100, 100, 140, std::chrono::milliseconds(2200));
    });
    const int pictures = x_.count_drawings(window_, {400, 300}, std::chrono::milliseconds(2000));
    const long sent = moves.get();
    const std::vector<Shown> recorded = since_input();
    std::cout << sent << " moves; pictures in 2 s: " << pictures << "; in the record: " << recorded.size() << '\n';
    EXPECT_LE(pictures, 2 * 60 + 2);
    EXPECT_GE(recorded.size(), 20U) << "the moves did not step the frames: " << sent << " sent";
    EXPECT_EQ(refresh_faults(recorded), "");
    EXPECT_GE(shown(), 0);
}

// The pace follows x * y in surface units: at the left edge of the drawing area x = 0,
// so a pass is 68.04 us with no count at all, and the display shows every 245th; at
// its lowest visible row at the right, x * 30 * y is about 2.94 million, a pass of
// 117.49 ms, and each shows. Judged on the record's model times, however fast the
// window changes; the first pictures after a move may still come at the old pace.
TEST_F(Mouse, PointerAtTheLeftEdgeRunsFasterThanAtTheLowerRight)
{
    wait_for_playback();
    move_to(2, 200);
    const std::vector<Shown> fast = after_first(watch(3 + 24), 3);
    move_to(509, 383);
    const std::vector<Shown> slow = after_first(watch(3 + 6), 3);
    EXPECT_EQ(pace_faults(fast, fastest_pass), "") << "at the left edge: " << frames_of(fast);
    EXPECT_EQ(pace_faults(slow, lower_right_pass), "") << "at the lower right: " << frames_of(slow);
    std::cout << "model time between pictures: left edge " << in_ms(usual_gap(fast)) << " ms ("
              << frames_of(fast) << "), lower right " << in_ms(usual_gap(slow)) << " ms (" << frames_of(slow)
              << ")\n";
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
    expect_running(run.direction, Turn::run_key);

    move_to(100, 60);
    click(); // scrub mode on: the run goes on until the first move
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
        frame = wait_until_moved_and_still();
        ASSERT_EQ(frame, expected) << "after the move to y " << move.y;
        EXPECT_EQ(since_input().size(), 1U) << "a move is one step: " << frames_of(since_input());
    }

    // Far from the first click, so that the second one is no double click.
    move_to(400, 300);
    wait_until_moved_and_still();
    click(); // scrub mode off: the saved run comes back
    move_to(509, 383); // a slow pace, to see its direction
    expect_running(run.direction);
}

INSTANTIATE_TEST_SUITE_P(Input, ScrubMode, testing::ValuesIn(saved_runs),
                         row_name);

} // namespace
} // namespace kavrel::e2e
