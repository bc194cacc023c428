// The player as a native Wayland client under a headless sway: chosen by default on a
// Wayland session, floated at its size, sharp at output scale 2, driven by a virtual
// keyboard and pointer; its order, steps and pace judged by its record of pictures,
// and the screen by screenshots that must show what the record had there.
#include "colours.h"
#include "compositor_files.h"
#include "edge.h"
#include "idling.h"
#include "killed_at_start.h"
#include "record_checks.h"
#include "wait.h"
#include "wayland_window.h"
#include "x_session.h"
#include "xvfb.h"

#include <linux/input-event-codes.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <filesystem>

#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

namespace kavrel::e2e {
namespace {

int wrap(int frame) { return (frame + 48) % 24; }
constexpr auto row_name = [](const auto& row) { return std::string(row.param.name); };
// Rows print as their names in ctest's list and in failure messages.
template <typename Row>
concept NamedRow = requires(const Row& row) { std::string(row.name); };
template <NamedRow Row> std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.name; }

using Wayland = WaylandWindow;

// From the start every frame in turn, one a pass at the start pace, round the cycle
// and on; the screen shows them as they come.
TEST_F(Wayland, FloatsAtItsSizeAndPlaysForwardAndWraps)
{
    const std::optional<TreeWindow> window = sway_->player_window();
    ASSERT_TRUE(window);
    // A tiling compositor floats a window whose smallest and largest sizes are one.
    EXPECT_EQ(window->type, "floating_con");
    EXPECT_EQ(window->rect.width, 512);
    EXPECT_EQ(window->rect.height, 384);
    for (int look = 0; look < 3; ++look)
        frame_on_screen();
    const std::vector<Shown> played = pictures_after(*record_, 0, 27);
    for (std::size_t i = 0; i < played.size(); ++i)
        ASSERT_EQ(played[i].frame, static_cast<int>(i % 24)) << "picture " << i << ": " << frames_of(played);
    // Start-up sets frame 0 before the loop begins, so the pace shows from frame 1 on:
    // a pass of the start pace from each picture to the next, or longer where a
    // wake-up too late for the model to make up (a busy machine) let it slip.
    std::vector<RecordTime> intervals;
    for (std::size_t i = 2; i < played.size(); ++i)
        intervals.push_back(played[i].model - played[i - 1].model);
    for (const RecordTime interval : intervals)
        ASSERT_GE(interval.count(), start_pace.count()) << "ms apart: " << intervals_of(played);
    std::nth_element(intervals.begin(), intervals.begin() + intervals.size() / 2, intervals.end());
    EXPECT_EQ(intervals[intervals.size() / 2].count(), start_pace.count()) << "ms apart: " << intervals_of(played);
    // Judged once frames show: the compositor's first picture of it may come later
    // than its place in the tree.
    const Look client = look(window->rect);
    ASSERT_TRUE(client.image);
    EXPECT_EQ(edge_faults(*client.image), "");
    expect_recorded_in_window(client);
}

// Fullscreen, the compositor's size: the frame keeps its place at the top left, one
// pixel to one pixel; leaving it floats the window at its own size again.
TEST_F(Wayland, FullscreenKeepsTheFrameInPlaceThenFloatsAgain)
{
    playing();
    sway_->message({"[app_id=kavrel]", "fullscreen", "enable"});
    ASSERT_TRUE(wait_until(wayland_patience, [&] {
        const std::optional<TreeWindow> window = sway_->player_window();
        return window && window->rect.width > 512 && (window_ = window->rect, true);
    })) << "not fullscreen";
    // It plays on (at the pace of wherever the pointer now lies over it).
    pictures_after(*record_, pictures(), 3);
    frame_on_screen();
    const Look client = look(window_);
    ASSERT_TRUE(client.image);
    EXPECT_EQ(client.image->at(client.image->width - 100, client.image->height / 2), control_face) << "beside the frame";
    expect_recorded_in_window(client);

    sway_->message({"[app_id=kavrel]", "fullscreen", "disable"});
    std::optional<TreeWindow> window;
    EXPECT_TRUE(wait_until(wayland_patience, [&] {
        window = sway_->player_window();
        return window && window->rect.width == 512 && window->rect.height == 384 && window->type == "floating_con";
    })) << (window ? window->type + " " + std::to_string(window->rect.width) + " x " + std::to_string(window->rect.height) : "gone");
}

enum class Effect { run_backward, run_forward, stop_or_step_back, stop_or_step_forward, none };

// Each key as the keyboard sends it: typed characters, or a keypad key by its code;
// on a US keyboard, or a German one, where the characters sit on other keys and
// levels ("+" and "*" right of the letters, "/" over the 7, "-" right of the period).
struct Key {
    const char* name;
    const char* text; // typed, or
    int code;         // pressed, when text is empty
    Effect effect;
    const char* layout = "us";
};

constexpr Key keys[] = {
    {"minus", "-", 0, Effect::run_backward},
    {"keypad_minus", "", KEY_KPMINUS, Effect::run_backward},
    {"plus", "+", 0, Effect::run_forward},
    {"keypad_plus", "", KEY_KPPLUS, Effect::run_forward},
    {"comma", ",", 0, Effect::run_forward},
    {"slash", "/", 0, Effect::stop_or_step_back},
    {"keypad_slash", "", KEY_KPSLASH, Effect::stop_or_step_back},
    {"asterisk", "*", 0, Effect::stop_or_step_forward},
    {"keypad_asterisk", "", KEY_KPASTERISK, Effect::stop_or_step_forward},
    {"space", " ", 0, Effect::stop_or_step_forward},
    {"period", ".", 0, Effect::stop_or_step_forward},
    {"letter", "a", 0, Effect::none},
    {"Return", "", KEY_ENTER, Effect::none},
    {"BackSpace", "", KEY_BACKSPACE, Effect::none},
    {"german_plus", "+", 0, Effect::run_forward, "de"},
    {"german_asterisk", "*", 0, Effect::stop_or_step_forward, "de"},
    {"german_slash", "/", 0, Effect::stop_or_step_back, "de"},
    {"german_minus", "-", 0, Effect::run_backward, "de"},
    {"german_keypad_plus", "", KEY_KPPLUS, Effect::run_forward, "de"},
};

class WaylandKeys : public WaylandWindow, public testing::WithParamInterface<Key> {
protected:
    void SetUp() override
    {
        layout_ = GetParam().layout;
        WaylandWindow::SetUp();
    }
    void press(const Key& key) { key.text[0] ? type(key.text) : this->key(key.code); }
};

// The keyboard appears on the seat only after the player's window shows, as a
// keyboard plugged in late does: its keys must still give their characters. Each key
// is judged by the steps in the record after it was pressed; the screen must show
// what the record has.
TEST_P(WaylandKeys, RunStopOrStep)
{
    const Key& key = GetParam();
    playing(); // running forward
    std::size_t from = pictures();
    switch (key.effect) {
    case Effect::run_backward:
        press(key);
        EXPECT_EQ(command_run(*record_, from, +1, -1), "");
        break;
    case Effect::run_forward:
        type("-");
        ASSERT_EQ(command_run(*record_, from, +1, -1), "");
        from = pictures();
        press(key);
        EXPECT_EQ(command_run(*record_, from, -1, +1), "");
        break;
    case Effect::stop_or_step_back:
    case Effect::stop_or_step_forward: {
        const int step = key.effect == Effect::stop_or_step_forward ? 1 : -1;
        // From a forward run the stop is a last step, one frame in the key's way.
        press(key);
        const std::vector<Shown> stopped = wait_until_stopped(*record_);
        const std::vector<int> steps = steps_of({stopped.begin() + static_cast<std::ptrdiff_t>(from - 1), stopped.end()});
        ASSERT_FALSE(steps.empty()) << "no last step as the run stopped";
        for (std::size_t i = 0; i < steps.size(); ++i)
            ASSERT_EQ(steps[i], i + 1 < steps.size() ? 1 : step) << "the run did not stop: " << frames_of(stopped);
        // Stopped, the key steps once.
        from = stopped.size();
        press(key);
        pictures_after(*record_, from, 1);
        const std::vector<Shown> stepped = wait_until_stopped(*record_);
        ASSERT_EQ(stepped.size(), from + 1) << "not one step: " << frames_of(stepped);
        EXPECT_EQ(stepped.back().frame, wrap(stopped.back().frame + step)) << "stopped on " << stopped.back().frame;
        EXPECT_EQ(frame_on_screen(), stepped.back().frame);
        return;
    }
    case Effect::none:
        type("-");
        ASSERT_EQ(command_run(*record_, from, +1, -1), "");
        from = pictures();
        press(key);
        EXPECT_EQ(steady_run(*record_, from, -1, 0, 6), "");
        break;
    }
    frame_on_screen();
}

INSTANTIATE_TEST_SUITE_P(Wayland, WaylandKeys, testing::ValuesIn(keys), row_name);

// A held key repeats at the keyboard's rate once its delay has passed (the
// compositor's repeat_info), and stops with its release: stopped, a held "." steps one
// frame forward at the press and at each repeat, the repeat's timer waking the
// stopped player, which otherwise sleeps until input comes.
TEST_F(Wayland, AHeldKeyRepeatsUntilReleased)
{
    playing();
    type("/");
    const std::vector<Shown> stopped = wait_until_stopped(*record_);
    input_->send("hold " + std::to_string(KEY_DOT));
    pictures_after(*record_, stopped.size(), 4); // the press and three repeats at least
    input_->send("release " + std::to_string(KEY_DOT));
    const std::vector<Shown> stepped = wait_until_stopped(*record_);
    const std::vector<int> steps =
        steps_of({stepped.begin() + static_cast<std::ptrdiff_t>(stopped.size() - 1), stepped.end()});
    EXPECT_GE(steps.size(), 4u);
    for (const int step : steps)
        EXPECT_EQ(step, 1) << "frames " << frames_of(stepped);
    EXPECT_EQ(frame_on_screen(), stepped.back().frame);
}

// Pointer positions arrive in the window's logical pixels at every output scale: the
// pace at the slow lower right is the X11 window's, about 8 frames a second, and
// faster towards the left edge.
struct WholeScaleCase {
    const char* name;
    int scale;
};

constexpr WholeScaleCase whole_scales[] = {{"scale_1", 1}, {"scale_2", 2}};

class WaylandPointer : public WaylandWindow, public testing::WithParamInterface<WholeScaleCase> {
protected:
    void SetUp() override
    {
        scale_ = GetParam().scale;
        WaylandWindow::SetUp();
    }
};

// The pace is judged in the record's model time: near the left edge the passes come
// faster than the display refreshes, so the screen shows at most one picture a
// refresh, while the frames still move on at the model's pace.
TEST_P(WaylandPointer, SetsThePace)
{
    playing();
    // The player takes a move at the end of a pass: the picture of the pass after
    // that may still come at the old pace's interval, so the pace is judged from the
    // second picture after the move on.
    move_to(509, 383);
    std::size_t from = pictures();
    std::vector<Shown> paced = settled_pictures(*record_, from, 2, 8);
    const double slow = median_frames_per_second(paced);
    EXPECT_EQ(steady_run(*record_, from, +1, 2, 8), "");
    const std::string slow_intervals = intervals_of(paced);
    move_to(60, 383);
    from = pictures();
    paced = settled_pictures(*record_, from, 2, 20);
    const double faster = frames_per_model_second(paced);
    frame_on_screen();
    std::cout << "frames a second of model time: lower right " << slow << ", near the left edge " << faster << '\n';
    EXPECT_GT(slow, 5.5) << "ms apart: " << slow_intervals;
    EXPECT_LT(slow, 11.0) << "ms apart: " << slow_intervals;
    EXPECT_GT(faster, 1.5 * slow) << "frames " << frames_of(paced) << "ms apart: " << intervals_of(paced);
}

INSTANTIATE_TEST_SUITE_P(Wayland, WaylandPointer, testing::ValuesIn(whole_scales), row_name);

// Near the top-left corner passes come far faster than the output refreshes (sway's
// headless output: 60 Hz): the player sets at most one picture a refresh, by its
// record, and each picture is one commit of its surface, by its Wayland log, while the
// frames move on at the model's pace, several a picture.
TEST_F(Wayland, AtTheFastestPaceNoMoreCommitsThanTheOutputShows)
{
    playing();
    move_to(3, 3);
    const std::string log_path = sway_->scratch() + "/kavrel.log";
    const std::size_t from = pictures() + 2; // past the pass that took the move
    const std::size_t logged = read_file(log_path).size();
    const std::vector<Shown> shown = pictures_after(*record_, from, 90);
    const std::string log = read_file(log_path);
    const std::size_t last = shown.size() - 1;
    const double seconds = std::chrono::duration<double>(shown[last].real - shown[from].real).count();
    const double per_second = static_cast<double>(last - from) / seconds;
    EXPECT_LE(per_second, 61.0) << "pictures a second";
    const std::vector<int> steps = steps_of({shown.begin() + static_cast<std::ptrdiff_t>(from), shown.end()});
    EXPECT_GT(std::accumulate(steps.begin(), steps.end(), 0), 2 * static_cast<int>(steps.size()))
        << "frames " << frames_of(shown);
    // The player's surface is the first it made; its commits since the move, against
    // the pictures set since then (the log read last holds at least those).
    const std::string created = "create_surface(new id wl_surface@";
    const std::size_t at = log.find(created);
    ASSERT_NE(at, std::string::npos);
    const std::string commit = "wl_surface@" + std::to_string(std::stoi(log.substr(at + created.size()))) + ".commit()";
    std::size_t commits = 0;
    for (std::size_t c = log.find(commit, logged); c != std::string::npos; c = log.find(commit, c + 1))
        ++commits;
    EXPECT_LE(commits, record_->read().size() - (from - 2) + 2) << "commits beyond the pictures";
}

// In scrub mode every move of the pointer is one picture, a frame on going down and
// a frame back going up; switched off, the backward run goes on.
TEST_F(Wayland, ScrubStepsWithVerticalMovesThenRestoresTheRun)
{
    playing();
    std::size_t from = pictures();
    type("-");
    ASSERT_EQ(command_run(*record_, from, +1, -1), "");
    move_to(100, 60);
    click();
    // The first move in scrub mode stops the run where it is: its forward step and
    // the backward run's cancel out.
    move_to(100, 100);
    const std::vector<Shown> stopped = wait_until_stopped(*record_);
    from = stopped.size();
    struct Move {
        int x, y, step;
    };
    constexpr Move moves[] = {{100, 140, +1}, {100, 180, +1}, {100, 150, -1}, {100, 120, -1}, {400, 300, +1}};
    std::vector<int> expected;
    int frame = stopped.back().frame;
    for (const Move& move : moves) {
        move_to(move.x, move.y);
        expected.push_back(frame = wrap(frame + move.step));
        // Each move's picture before the next move: a lost or doubled step shows.
        pictures_after(*record_, from, expected.size());
    }
    const std::vector<Shown> scrubbed = wait_until_stopped(*record_);
    std::vector<int> frames;
    for (std::size_t i = from; i < scrubbed.size(); ++i)
        frames.push_back(scrubbed[i].frame);
    EXPECT_EQ(frames, expected) << "stopped on " << stopped.back().frame;
    EXPECT_EQ(frame_on_screen(), frame);
    click();
    move_to(509, 383);
    from = pictures();
    // Between the click and the move the run went on at scrub mode's fast pace, a
    // picture every refresh: the step to the first picture at the slow pace is any.
    EXPECT_EQ(steady_run(*record_, from, -1, 2), "");
    frame_on_screen();
}

// Busy loops, one a core, for as long as they are held: the machine as loaded as CI's.
class BusyLoops {
public:
    BusyLoops()
    {
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0)
                loops_.push_back(pid);
        }
    }
    ~BusyLoops()
    {
        for (const pid_t pid : loops_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::vector<pid_t> loops_;
};

// A process's resident memory and its open descriptors.
struct Holding {
    long resident_kb = 0;
    long descriptors = 0;
};

Holding holding(pid_t pid)
{
    Holding now;
    const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    if (const std::size_t at = status.find("VmRSS:"); at != std::string::npos)
        now.resident_kb = std::stol(status.substr(at + 6));
    std::error_code error;
    for (auto entry = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error))
        ++now.descriptors;
    return now;
}

// Full screen on a 3840 x 2160 output, at scale 1 and 2, at the fastest pace (the
// pointer on the picture's top-left corner) beside two busy loops: the player keeps
// reading the compositor, so a held buffer comes back rather than another being made;
// over 10 s its resident memory and descriptors stay within a few buffers of where
// they were, the record shows it running on, and Escape ends it at once.
class WaylandFullscreenLoaded : public WaylandWindow, public testing::WithParamInterface<WholeScaleCase> {
protected:
    void SetUp() override
    {
        scale_ = GetParam().scale;
        output_size_ = {3840, 2160};
        WaylandWindow::SetUp();
    }
};

TEST_P(WaylandFullscreenLoaded, KeepsUpAtTheFastestPaceAndEndsAtOnce)
{
    playing();
    sway_->message({"[app_id=kavrel]", "fullscreen", "enable"});
    ASSERT_TRUE(wait_until(wayland_patience, [&] {
        const std::optional<TreeWindow> window = sway_->player_window();
        return window && window->rect.width > 512 && (window_ = window->rect, true);
    })) << "not full screen";
    const BusyLoops busy;
    move_to(3, 3);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const pid_t pid = player_->pid();
    const Holding first = holding(pid);
    Holding most = first;
    const std::size_t from = pictures();
    std::size_t halfway = from;
    for (int look = 1; look <= 40; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        ASSERT_TRUE(player_->running()) << "the player ended: " << end_status();
        const Holding now = holding(pid);
        most = {std::max(most.resident_kb, now.resident_kb), std::max(most.descriptors, now.descriptors)};
        if (look == 20)
            halfway = pictures();
    }
    const std::size_t to = pictures();
    // A few buffers the output's size, however many pictures (the player's Wayland log).
    const std::string log = read_file(sway_->scratch() + "/kavrel.log");
    int made = 0;
    for (std::size_t at = log.find(", 0, 3840, 2160, 15360, "); at != std::string::npos;
         at = log.find(", 0, 3840, 2160, 15360, ", at + 1))
        ++made;
    std::cout << "pictures " << halfway - from << " then " << to - halfway << ", resident " << first.resident_kb
              << " to at most " << most.resident_kb << " kB, descriptors " << first.descriptors << " to at most "
              << most.descriptors << ", buffers the output's size made " << made << '\n';
    constexpr long buffer_kb = 3840L * 2160 * 4 / 1024; // one buffer the output's size
    EXPECT_LE(most.resident_kb - first.resident_kb, 4 * buffer_kb)
        << "resident memory grew from " << first.resident_kb << " kB to " << most.resident_kb << " kB";
    EXPECT_LE(most.descriptors - first.descriptors, 4)
        << "descriptors grew from " << first.descriptors << " to " << most.descriptors;
    EXPECT_LE(made, 4) << "buffers the output's size made";
    // Pictures all through the span, at least two a second in each half.
    EXPECT_GE(halfway - from, 10u) << "pictures in the first 5 s";
    EXPECT_GE(to - halfway, 10u) << "pictures in the last 5 s";
    key(KEY_ESC);
    EXPECT_EQ(player_->wait_for_end(std::chrono::milliseconds(5000)), "exit status 0") << "Escape did not end the run";
}

INSTANTIATE_TEST_SUITE_P(Wayland, WaylandFullscreenLoaded, testing::ValuesIn(whole_scales), row_name);

struct Ending {
    const char* name;
    enum { escape, double_click, lost_compositor } how;
    const char* status;
};

constexpr Ending endings[] = {
    {"Escape", Ending::escape, "exit status 0"},
    {"double_click", Ending::double_click, "exit status 0"},
    {"lost_compositor", Ending::lost_compositor, "exit status 1"},
};

class WaylandEndings : public WaylandWindow, public testing::WithParamInterface<Ending> {};

TEST_P(WaylandEndings, EndTheRun)
{
    playing();
    switch (GetParam().how) {
    case Ending::escape:
        key(KEY_ESC);
        break;
    case Ending::double_click:
        move_to(250, 150);
        click();
        click();
        break;
    case Ending::lost_compositor:
        input_.reset();
        sway_->end();
        break;
    }
    EXPECT_EQ(end_status(), GetParam().status);
    const std::string log = read_file(sway_->scratch() + "/kavrel.log");
    if (GetParam().how == Ending::lost_compositor) {
        EXPECT_NE(log.find("kavrel: lost the display"), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Wayland, WaylandEndings, testing::ValuesIn(endings), row_name);

// With both a Wayland and an X11 display at hand, the player is a Wayland client.
class BothDisplays : public WaylandWindow {
protected:
    void SetUp() override
    {
        display_ = xvfb_.display();
        WaylandWindow::SetUp(); // finds the window in the compositor's tree, or fails
    }
    Xvfb xvfb_;
};

TEST_F(BothDisplays, WaylandIsTheDefault) { playing(); }

// Sway killed while the player starts (killed_at_start.h).
class KilledAtStart : public testing::TestWithParam<KillCase> {};

TEST_P(KilledAtStart, NeverHangs)
{
    Sway sway;
    expect_no_hang_when_killed(sway, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Wayland, KilledAtStart, testing::ValuesIn(kill_cases), row_name);

// A Wayland display named but not there (a session's stale variable): X11 after all.
TEST(WaylandGone, FallsBackToX11)
{
    Xvfb xvfb;
    XSession x(xvfb.display());
    ChildProcess player(KAVREL_EXECUTABLE, {"kavrel"}, xvfb.display(), {{"WAYLAND_DISPLAY", "wayland-gone"}});
    EXPECT_TRUE(wait_until(wayland_patience, [&] { return x.find_window("Dravelin") != 0 || !player.running(); }));
    EXPECT_TRUE(player.running()) << player.wait_for_end(std::chrono::milliseconds(0));
}

// At output scale 2 the window keeps its logical 512 x 384, its buffer is 1024 x 768
// at buffer scale 2, and every frame pixel is a uniform 2 x 2 block; the same when the
// window moves to an output at scale 2 while it runs. (SDL 2.26 does not follow a
// change of scale of the output the window is on: it reads the scale only as the
// window enters an output.)
struct ScaleCase {
    const char* name;
    int start_scale;
};

constexpr ScaleCase scale_cases[] = {{"at_start", 2}, {"moved_to_a_scaled_output", 1}};

class WaylandScale : public WaylandWindow, public testing::WithParamInterface<ScaleCase> {
protected:
    void SetUp() override
    {
        scale_ = GetParam().start_scale;
        // The player's Wayland log (WAYLAND_DEBUG=client, as every row has it) holds the
        // buffer scale it asks for.
        WaylandWindow::SetUp();
    }
};

TEST_P(WaylandScale, EveryFramePixelIsAWholeBlock)
{
    if (scale_ == 1) {
        playing();
        sway_->message({"create_output"});
        sway_->message({"--", "output", "HEADLESS-2", "mode", "--custom", "1600x1200", "scale", "2"});
        sway_->message({"[app_id=kavrel]", "move", "container", "to", "output", "HEADLESS-2"});
        ASSERT_TRUE(wait_until(wayland_patience, [&] {
            const std::optional<TreeWindow> window = sway_->player_window();
            return window && window->rect.x >= 1600 && (window_ = window->rect, true);
        })) << "the window stayed on its output";
        scale_ = 2;
    }
    int frame = -1;
    Look drawn;
    std::optional<Image>& area = drawn.image;
    ASSERT_TRUE(wait_until(wayland_patience, [&] {
        drawn = look(drawing_rect());
        return area && area->width == 2 * shown_width && (frame = frame_in(*area)) >= 0;
    })) << "no frame at scale 2: " << (area ? std::to_string(area->width) + " x " + std::to_string(area->height) : "no screenshot");
    expect_recorded(frame, drawn);
    const std::optional<TreeWindow> window = sway_->player_window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->rect.width, 512);
    EXPECT_EQ(window->rect.height, 384);

    long broken = 0;
    for (int y = 0; y < area->height; y += 2)
        for (int x = 0; x < area->width; x += 2)
            broken += area->at(x, y) != area->at(x + 1, y) || area->at(x, y) != area->at(x, y + 1) ||
                      area->at(x, y) != area->at(x + 1, y + 1);
    EXPECT_EQ(broken, 0) << "2 x 2 blocks that are not one colour, on frame " << frame;
    const Look client = look(window_);
    ASSERT_TRUE(client.image);
    EXPECT_EQ(edge_faults(*client.image, 2), "");
    expect_recorded_in_window(client);
    // The compositor enlarges a buffer of scale 1 by whole pixels too: what tells a
    // sharp buffer of twice the size is the scale the player gave its surface.
    EXPECT_NE(read_file(sway_->scratch() + "/kavrel.log").find("set_buffer_scale(2)"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Wayland, WaylandScale, testing::ValuesIn(scale_cases), row_name);

// The window at its output's top left corner (where it starts on a whole device pixel)
// at an output scale whole or not: its logical 512 x 384 fill 512 s x 384 s device pixels,
// the picture resampled into them. Read back at the device pixel under the centre of
// each scale-1 pixel (every device pixel shows the pixel under its own centre), the
// whole frame and the sunken edge show; the compositor samples the buffer
// through the viewport with a filter, so the pixels it shows may be off by a little
// (0.4 to 0.7 a channel on average here): a cropped, shifted or enlarged frame is off
// by far more.
class ScaledWindow : public WaylandWindow {
protected:
    struct ScaledLook {
        Look look;
        Image one; // the window at scale 1
        FrameSet::Likeness frame{-1, 255};
        std::string size; // of the grab, for messages
    };

    // To the top left corner of the output the window is on, which lies at `left` in
    // the layout.
    void to_origin(int left = 0)
    {
        sway_->message({"[app_id=kavrel]", "move", "position", "0", "0"});
        ASSERT_TRUE(wait_until(wayland_patience, [&] {
            const std::optional<TreeWindow> window = sway_->player_window();
            return window && window->rect.x == left && window->rect.y == 0 && (window_ = window->rect, true);
        })) << "the window did not move";
    }

    // Waits until the window shows a whole frame at `scale` and returns the look.
    ScaledLook whole_frame_at(double scale)
    {
        const int width = static_cast<int>(512 * scale), height = static_cast<int>(384 * scale);
        ScaledLook seen;
        const bool found = wait_until(wayland_patience, [&] {
            seen.look = look(window_);
            const std::optional<Image>& grab = seen.look.image;
            seen.size = grab ? std::to_string(grab->width) + " x " + std::to_string(grab->height) : "no screenshot";
            if (!grab || grab->width != width || grab->height != height)
                return false;
            seen.one = Image{512, 384, {}};
            for (int y = 0; y < 384; ++y)
                for (int x = 0; x < 512; ++x)
                    seen.one.pixels.push_back(grab->at((2 * x + 1) * width / 1024, (2 * y + 1) * height / 768));
            seen.frame = FrameSet::get().closest(crop(seen.one, shown_left, shown_top, shown_width, shown_height), 1);
            return seen.frame.difference < 1.5;
        });
        if (!found)
            throw std::runtime_error("no whole frame at " + std::to_string(scale) + ": closest " +
                                     std::to_string(seen.frame.frame) + " off by " +
                                     std::to_string(seen.frame.difference) + " a channel, " + seen.size);
        return seen;
    }
};

// At a fractional output scale the window keeps its logical 512 x 384 and its buffer
// is the window's size in device pixels, the picture resampled into it: every pixel
// of the scale-1 window is a block of one or two device pixels, the whole frame and
// the sunken edge in the window, nothing cropped and no face left over.
struct FractionalCase {
    const char* name;
    double scale;
};

constexpr FractionalCase fractional_cases[] = {{"scale_1_25", 1.25}, {"scale_1_5", 1.5}, {"scale_1_75", 1.75}};

class WaylandFractional : public ScaledWindow, public testing::WithParamInterface<FractionalCase> {
protected:
    void SetUp() override
    {
        fractional_scale_ = GetParam().scale;
        WaylandWindow::SetUp();
    }
};

TEST_P(WaylandFractional, TheWholeFrameAndEdgeFillTheWindow)
{
    to_origin();
    const ScaledLook seen = whole_frame_at(GetParam().scale);
    expect_recorded(seen.frame.frame, seen.look);
    // The sunken edge's lines in their colours, within the compositor's filtering.
    EXPECT_EQ(edge_faults(seen.one, 1, edge_colours, 8), "");
    const std::optional<TreeWindow> window = sway_->player_window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->rect.width, 512);
    EXPECT_EQ(window->rect.height, 384);
}

INSTANTIATE_TEST_SUITE_P(Wayland, WaylandFractional, testing::ValuesIn(fractional_cases), row_name);

// The buffers a Wayland log (WAYLAND_DEBUG=client) shows created at `width` x
// `height` before `until` that it does not show destroyed after their creation.
int buffers_left(const std::string& log, std::size_t until, int width, int height)
{
    int left = 0;
    const std::string create = ".create_buffer(new id wl_buffer@";
    for (std::size_t at = log.find(create); at != std::string::npos && at < until; at = log.find(create, at + 1)) {
        unsigned id = 0;
        int offset = 0, w = 0, h = 0;
        if (std::sscanf(log.c_str() + at + create.size(), "%u, %d, %d, %d", &id, &offset, &w, &h) != 4 || w != width ||
            h != height)
            continue;
        left += log.find("wl_buffer@" + std::to_string(id) + ".destroy()", at) == std::string::npos;
    }
    return left;
}

// The buffers a Wayland log (WAYLAND_DEBUG=client) shows committed to a surface whose
// buffer scale does not divide their size, each as "WxH at scale S"; empty where none.
// A strict compositor ends the client for one (invalid size).
std::string buffers_not_divisible(const std::string& log)
{
    std::map<std::string, std::pair<int, int>> sizes; // by "wl_buffer@N", as last created
    std::map<std::string, int> scales;                // by surface
    std::map<std::string, std::string> attached;      // by surface, its buffer
    std::istringstream in(log);
    std::string faults;
    for (std::string line; std::getline(in, line);) {
        const std::size_t arrow = line.find(" -> ");
        const std::size_t dot = line.find('.', arrow), open = line.find('(', dot);
        if (arrow == std::string::npos || dot == std::string::npos || open == std::string::npos)
            continue;
        const std::string object = line.substr(arrow + 4, dot - arrow - 4);
        const std::string request = line.substr(dot + 1, open - dot - 1);
        const char* arguments = line.c_str() + open + 1;
        unsigned id = 0;
        int offset = 0, width = 0, height = 0, scale = 0;
        if (request == "create_buffer" &&
            std::sscanf(arguments, "new id wl_buffer@%u, %d, %d, %d", &id, &offset, &width, &height) == 4)
            sizes["wl_buffer@" + std::to_string(id)] = {width, height};
        else if (object.rfind("wl_surface@", 0) == 0 && request == "set_buffer_scale" &&
                 std::sscanf(arguments, "%d", &scale) == 1)
            scales[object] = scale;
        else if (object.rfind("wl_surface@", 0) == 0 && request == "attach")
            attached[object] = std::string(arguments).substr(0, std::string(arguments).find(','));
        else if (object.rfind("wl_surface@", 0) == 0 && request == "commit" && sizes.count(attached[object])) {
            const auto [w, h] = sizes[attached[object]];
            const int s = scales.count(object) ? scales[object] : 1;
            if (w % s != 0 || h % s != 0)
                faults += std::to_string(w) + "x" + std::to_string(h) + " at scale " + std::to_string(s) + "; ";
        }
    }
    return faults;
}

// At output scale 2.5 the pointer's shape is drawn at 3, and the theme (Adwaita, 24
// pixels) has no image of 72 pixels: libwayland-cursor gives the nearest, 64, which
// buffer scale 3 does not divide. Every buffer the player commits, the pointer's
// included, divides by its surface's buffer scale (the pointer's then at 2).
class WaylandCursor : public WaylandWindow {
protected:
    void SetUp() override
    {
        fractional_scale_ = 2.5; // a logical layout of 640 x 480: the pointer on whole pixels
        environment_ = {{"XCURSOR_THEME", "Adwaita"}, {"XCURSOR_SIZE", "24"}};
        WaylandWindow::SetUp();
    }
};

TEST_F(WaylandCursor, EveryBufferDividesByItsSurfacesScale)
{
    move_to(200, 200); // the pointer enters the window, which sets its shape
    const std::string log = read_file(sway_->scratch() + "/kavrel.log");
    ASSERT_NE(log.find(".set_cursor("), std::string::npos) << "no shape set for the pointer";
    EXPECT_EQ(buffers_not_divisible(log), "");
}

// A window whose output changes its scale, or that moves to an output of another
// scale, while the player runs forward at the lower right's pace.
class FollowingWindow : public ScaledWindow {
protected:
    // Starts the run at the lower right's pace with the window at its output's top left
    // corner, and returns the look at it there at `scale`.
    ScaledLook start_at(double scale)
    {
        playing();
        to_origin();
        move_to(509, 383); // wherever the compositor left the pointer
        const ScaledLook start = whole_frame_at(scale);
        expect_recorded(start.frame.frame, start.look);
        return start;
    }

    // After `change`: the window shows the whole frame and edge at `scale`, a frame the
    // record had on screen; the run goes on one frame a pass across the change; the
    // buffers of the scale before (`old_width` x `old_height`) are destroyed; and the
    // player's Wayland log shows `request` on its surface, since the compositor would
    // enlarge or reduce a buffer of another scale into much the same pixels.
    void expect_followed(const std::function<void()>& change, double scale, const char* request, int old_width,
                         int old_height)
    {
        const std::string log_path = sway_->scratch() + "/kavrel.log";
        const std::size_t from = pictures(), changed = read_file(log_path).size();
        change();
        const ScaledLook seen = whole_frame_at(scale);
        expect_recorded(seen.frame.frame, seen.look);
        EXPECT_EQ(edge_faults(seen.one, 1, edge_colours, 8), "");
        EXPECT_EQ(steady_run(*record_, from, +1, 0, 6), "");
        const std::string log = read_file(log_path);
        EXPECT_EQ(buffers_left(log, changed, old_width, old_height), 0) << "buffers of the scale before left";
        EXPECT_NE(log.find(request, changed), std::string::npos) << request;
    }
};

// The output's scale changed while the player runs, 2 then 1.5 then 1: each time the
// window follows (expect_followed). A viewport shows the buffer at 1.5; at 1 the buffer
// shows as it is.
class WaylandScaleChange : public FollowingWindow {
protected:
    void SetUp() override
    {
        scale_ = 2;
        WaylandWindow::SetUp();
    }
};

TEST_F(WaylandScaleChange, FollowsTwoThenOneAndAHalfThenOne)
{
    start_at(2);
    struct Step {
        const char* scale;
        double ratio;
        const char* request;
        int old_width, old_height; // the buffers of the scale before
    };
    constexpr Step steps[] = {{"1.5", 1.5, "set_destination(512, 384)", 1024, 768},
                              {"1", 1.0, "set_destination(-1, -1)", 768, 576}};
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string("scale ") + step.scale);
        expect_followed([&] { sway_->message({"output", "*", "scale", step.scale}); }, step.ratio, step.request,
                        step.old_width, step.old_height);
    }
    // At scale 1 the frame is exact.
    scale_ = 1;
    frame_on_screen();
}

// The window moved while the player runs between outputs of different scales side by
// side, from 1 to 2, to 1.5 and back to 1: on each output it follows its scale
// (expect_followed).
class WaylandOutputs : public FollowingWindow {
protected:
    void SetUp() override
    {
        outputs_beside_ = {2, 1.5}; // HEADLESS-2 at 1600 in the layout, HEADLESS-3 at 2400
        WaylandWindow::SetUp();
    }
};

TEST_F(WaylandOutputs, FollowsMovesBetweenOutputsOfOneTwoAndOneAndAHalf)
{
    start_at(1);
    struct Move {
        const char* output;
        int left; // where the output lies in the layout
        double scale;
        const char* request;
        int old_width, old_height; // the buffers of the output before
    };
    constexpr Move moves[] = {{"HEADLESS-2", 1600, 2, "set_buffer_scale(2)", 512, 384},
                              {"HEADLESS-3", 2400, 1.5, "set_destination(512, 384)", 1024, 768},
                              {"HEADLESS-1", 0, 1, "set_destination(-1, -1)", 768, 576}};
    for (const Move& move : moves) {
        SCOPED_TRACE(std::string("to ") + move.output);
        expect_followed(
            [&] {
                sway_->message({"[app_id=kavrel]", "move", "container", "to", "output", move.output});
                to_origin(move.left);
            },
            move.scale, move.request, move.old_width, move.old_height);
    }
    // Back at scale 1 the frame is exact.
    frame_on_screen();
}

// A wait whose time has passed still reads what the compositor has sent: the probe's
// player holds, reading nothing, as a loop far behind does; a key typed meanwhile must
// be reported by a wait until a time long past, and reach the player by the pump after
// it (wait_probe.cpp). A loop running behind that never read would take no input and
// release no buffer until the compositor dropped it.
class WaylandWaitProbe : public WaylandWindow {
protected:
    void SetUp() override
    {
        program_ = KAVREL_WAIT_PROBE;
        program_input_ = true;
        WaylandWindow::SetUp();
    }
};

TEST_F(WaylandWaitProbe, AWaitPastItsTimeStillReadsWhatHasArrived)
{
    playing();
    const std::string log = sway_->scratch() + "/kavrel.log";
    tell("hold");
    ASSERT_TRUE(wait_until(wayland_patience, [&] { return lines_in(log, "holding") == 1; })) << read_file(log);
    type("-");
    tell("go");
    EXPECT_EQ(end_status(), "exit status 0");
    EXPECT_EQ(lines_in(log, "event n -1"), 1) << read_file(log).substr(read_file(log).find("holding"));
}

// The frames reach the compositor as shared memory: neither Mesa's GL, EGL or LLVM
// nor its drivers or Vulkan's are in the player's process once it plays.
TEST_F(Wayland, NoGraphicsLibraryIsMapped)
{
    playing();
    const std::string maps = read_file("/proc/" + std::to_string(player_->pid()) + "/maps");
    ASSERT_NE(maps.find("libwayland-client"), std::string::npos) << "not the player's maps";
    EXPECT_EQ(graphics_libraries_in(maps), "");
}

// Between frames the player sleeps, on Wayland as on X11. Counted, not timed: at least
// one voluntary switch a picture (its wait on the socket), not many more than a
// compositor's answers and the frame callback would make, and, however busy the
// machine, asleep most of the span by the scheduler's account; a wait that polled or
// spun would be asleep almost never. The CPU is printed; bench/ measures it.
TEST_F(Wayland, IdlesBetweenFramesAtTheStartPace)
{
    playing();
    const Idling idling = count_idling(*player_, *record_, std::chrono::milliseconds(2000));
    std::cout << idling << '\n';
    EXPECT_GE(idling.pictures, 10 * idling.seconds) << "not playing";
    // The sleep before the span's first picture may have begun before the count did.
    EXPECT_GE(idling.switches.voluntary + 1, idling.pictures) << "the player slept less than once a picture";
    EXPECT_LE(idling.switches.voluntary + idling.switches.involuntary, 10 * idling.pictures)
        << "the player woke too often between its pictures";
    EXPECT_GE(idling.asleep_share(), 0.5) << "the player ran rather than waited between its pictures";
    EXPECT_GE(shown(), 0);
}

// A compositor that offers no seat: weston's headless backend. Run as nobody, as sway
// is, in a scratch folder that goes with it.
class HeadlessWeston {
public:
    HeadlessWeston()
    {
        const CompositorFolders folders = compositor_folders("weston");
        const passwd* nobody = folders.user;
        folder_ = RemovedFolder(folders.scratch);
        scratch_ = folders.scratch;
        runtime_ = folders.runtime;
        std::vector<std::string> argv{"weston", "--backend=headless-backend.so", "--socket=wayland-headless", "--idle-time=0"};
        std::string program = "/usr/bin/weston";
        if (nobody) {
            argv.insert(argv.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"});
            argv[5] = program;
            program = "/usr/bin/setpriv";
        }
        weston_.emplace(program, argv, "", Environment{{"HOME", folders.home}, {"XDG_RUNTIME_DIR", runtime_}},
                        scratch_ + "/weston.log");
        if (!wait_until(wayland_patience, [&] { return std::filesystem::exists(runtime_ + "/wayland-headless"); }))
            throw std::runtime_error("weston did not start: " + read_file(scratch_ + "/weston.log"));
    }

    Environment client_environment() const { return {{"WAYLAND_DISPLAY", "wayland-headless"}, {"XDG_RUNTIME_DIR", runtime_}}; }
    const std::string& scratch() const { return scratch_; }

private:
    RemovedFolder folder_; // the scratch folder, gone after the compositor
    std::string scratch_, runtime_;
    std::optional<ChildProcess> weston_;
};

// Where the compositor has no seat nothing could drive the player: the window is given
// up before it shows. With X11 at hand it plays there; without, it ends with a note
// naming the want and status 1.
struct SeatlessCase {
    const char* name;
    bool x11;
};

constexpr SeatlessCase seatless_cases[] = {{"with_x11", true}, {"without_x11", false}};

class NoSeat : public testing::TestWithParam<SeatlessCase> {};

TEST_P(NoSeat, NeverCrashes)
{
    HeadlessWeston weston;
    std::optional<Xvfb> xvfb;
    if (GetParam().x11)
        xvfb.emplace();
    const std::string log = weston.scratch() + "/kavrel.log";
    ChildProcess player(KAVREL_EXECUTABLE, {"kavrel"}, xvfb ? xvfb->display() : "", weston.client_environment(), log);
    if (GetParam().x11) {
        XSession x(xvfb->display());
        EXPECT_TRUE(wait_until(wayland_patience, [&] { return x.find_window("Dravelin") != 0 || !player.running(); }));
        EXPECT_TRUE(player.running()) << player.wait_for_end(std::chrono::milliseconds(0)) << ": " << read_file(log);
    } else {
        EXPECT_EQ(player.wait_for_end(std::chrono::duration_cast<std::chrono::milliseconds>(wayland_patience)), "exit status 1");
        EXPECT_NE(read_file(log).find("offers no seat"), std::string::npos) << read_file(log);
    }
}

INSTANTIATE_TEST_SUITE_P(Wayland, NoSeat, testing::ValuesIn(seatless_cases), row_name);

} // namespace
} // namespace kavrel::e2e
