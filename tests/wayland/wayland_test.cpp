// The player as a native Wayland client under a headless sway: chosen by default on a
// Wayland session, floated at its size, sharp at output scale 2, driven by a virtual
// keyboard and pointer, and judged by screenshots.
#include "colours.h"
#include "compositor_files.h"
#include "edge.h"
#include "wait.h"
#include "wayland_window.h"
#include "x_session.h"
#include "xvfb.h"

#include <linux/input-event-codes.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <fstream>
#include <iostream>
#include <iterator>

namespace kavrel::e2e {
namespace {

int wrap(int frame) { return (frame + 48) % 24; }
constexpr auto row_name = [](const auto& row) { return std::string(row.param.name); };
// Rows print as their names in ctest's list and in failure messages.
template <typename Row>
concept NamedRow = requires(const Row& row) { std::string(row.name); };
template <NamedRow Row> std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.name; }

std::string frame_list(const std::vector<int>& frames)
{
    std::string out;
    for (int frame : frames)
        out += std::to_string(frame) + ' ';
    return out;
}

using Wayland = WaylandWindow;

TEST_F(Wayland, FloatsAtItsSizeAndPlaysForwardAndWraps)
{
    const std::optional<TreeWindow> window = sway_->player_window();
    ASSERT_TRUE(window);
    // A tiling compositor floats a window whose smallest and largest sizes are one.
    EXPECT_EQ(window->type, "floating_con");
    EXPECT_EQ(window->rect.width, 512);
    EXPECT_EQ(window->rect.height, 384);
    const std::vector<int> seen = watch(40);
    bool wrapped = false;
    for (std::size_t i = 1; i < seen.size(); ++i) {
        const int step = frame_step(seen[i - 1], seen[i]);
        ASSERT_TRUE(step >= 1 && step <= 8) << "out of order: " << frame_list(seen);
        wrapped = wrapped || seen[i] < seen[i - 1];
    }
    EXPECT_TRUE(wrapped) << frame_list(seen);
    // Judged once frames show: the compositor's first picture of it may come later
    // than its place in the tree.
    const std::optional<Image> client = sway_->grab(window->rect);
    ASSERT_TRUE(client);
    EXPECT_EQ(edge_faults(*client), "");
}

// Fullscreen, the compositor's size: the frame keeps its place at the top left, one
// pixel to one pixel; leaving it floats the window at its own size again.
TEST_F(Wayland, FullscreenKeepsTheFrameInPlaceThenFloatsAgain)
{
    watch(2);
    sway_->message({"[app_id=kavrel]", "fullscreen", "enable"});
    ASSERT_TRUE(wait_until(wayland_patience, [&] {
        const std::optional<TreeWindow> window = sway_->player_window();
        return window && window->rect.width > 512 && (window_ = window->rect, true);
    })) << "not fullscreen";
    EXPECT_GE(watch(3).back(), 0);
    const std::optional<Image> client = sway_->grab(window_);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->at(client->width - 100, client->height / 2), control_face) << "beside the frame";

    sway_->message({"[app_id=kavrel]", "fullscreen", "disable"});
    std::optional<TreeWindow> window;
    EXPECT_TRUE(wait_until(wayland_patience, [&] {
        window = sway_->player_window();
        return window && window->rect.width == 512 && window->rect.height == 384 && window->type == "floating_con";
    })) << (window ? window->type + " " + std::to_string(window->rect.width) + " x " + std::to_string(window->rect.height) : "gone");
}

enum class Effect { run_backward, run_forward, stop_or_step_back, stop_or_step_forward, none };

// Each key as the keyboard sends it: typed characters, or a keypad key by its code.
struct Key {
    const char* name;
    const char* text; // typed, or
    int code;         // pressed, when text is empty
    Effect effect;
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
};

class WaylandKeys : public WaylandWindow, public testing::WithParamInterface<Key> {
protected:
    void press(const Key& key) { key.text[0] ? type(key.text) : this->key(key.code); }
};

// The keyboard appears on the seat only after the player's window shows, as a
// keyboard plugged in late does: its keys must still give their characters.
TEST_P(WaylandKeys, RunStopOrStep)
{
    const Key& key = GetParam();
    watch(2); // running forward
    switch (key.effect) {
    case Effect::run_backward:
        press(key);
        expect_running(-1);
        break;
    case Effect::run_forward:
        type("-");
        expect_running(-1);
        press(key);
        expect_running(+1);
        break;
    case Effect::stop_or_step_back:
    case Effect::stop_or_step_forward: {
        const int step = key.effect == Effect::stop_or_step_forward ? 1 : -1;
        press(key);
        const int stopped = wait_until_still();
        press(key);
        const int once = wait_until_moved_and_still(stopped);
        EXPECT_EQ(once, wrap(stopped + step)) << "stopped on " << stopped;
        break;
    }
    case Effect::none:
        type("-");
        expect_running(-1);
        press(key);
        expect_running(-1);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Wayland, WaylandKeys, testing::ValuesIn(keys), row_name);

// Pointer positions arrive in the window's logical pixels at every output scale: the
// pace at the slow lower right is the X11 window's, about 8 frames a second, and
// faster towards the left edge.
struct PointerCase {
    const char* name;
    int scale;
};

constexpr PointerCase pointer_cases[] = {{"scale_1", 1}, {"scale_2", 2}};

class WaylandPointer : public WaylandWindow, public testing::WithParamInterface<PointerCase> {
protected:
    void SetUp() override
    {
        scale_ = GetParam().scale;
        WaylandWindow::SetUp();
    }
};

TEST_P(WaylandPointer, SetsThePace)
{
    watch(2);
    move_to(509, 383);
    const double slow = frames_per_second(std::chrono::milliseconds(4000));
    move_to(60, 383);
    const double faster = frames_per_second(std::chrono::milliseconds(2000));
    std::cout << "frames a second: lower right " << slow << ", near the left edge " << faster << '\n';
    EXPECT_GT(slow, 5.5);
    EXPECT_LT(slow, 11.0);
    EXPECT_GT(faster, 1.5 * slow);
}

INSTANTIATE_TEST_SUITE_P(Wayland, WaylandPointer, testing::ValuesIn(pointer_cases), row_name);

TEST_F(Wayland, ScrubStepsWithVerticalMovesThenRestoresTheRun)
{
    watch(2);
    type("-");
    expect_running(-1);
    move_to(100, 60);
    click();
    move_to(100, 100);
    int frame = wait_until_still();
    struct Move {
        int y, step;
    };
    constexpr Move moves[] = {{140, +1}, {180, +1}, {150, -1}, {120, -1}};
    for (const Move& move : moves) {
        move_to(100, move.y);
        const int expected = wrap(frame + move.step);
        frame = wait_until_moved_and_still(frame);
        ASSERT_EQ(frame, expected) << "after the move to y " << move.y;
    }
    move_to(400, 300);
    wait_until_moved_and_still(frame);
    click();
    move_to(509, 383);
    expect_running(-1);
}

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
    watch(2);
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

TEST_F(BothDisplays, WaylandIsTheDefault) { EXPECT_GE(watch(2).back(), 0); }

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
        environment_ = {{"WAYLAND_DEBUG", "client"}}; // the buffer scale it asks for, in its log
        WaylandWindow::SetUp();
    }
};

TEST_P(WaylandScale, EveryFramePixelIsAWholeBlock)
{
    if (scale_ == 1) {
        watch(2);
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
    std::optional<Image> area;
    ASSERT_TRUE(wait_until(wayland_patience, [&] {
        area = drawing_area();
        return area && area->width == 2 * shown_width && (frame = shown()) >= 0;
    })) << "no frame at scale 2: " << (area ? std::to_string(area->width) + " x " + std::to_string(area->height) : "no screenshot");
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
    const std::optional<Image> client = sway_->grab(window_);
    ASSERT_TRUE(client);
    EXPECT_EQ(edge_faults(*client, 2), "");
    // The compositor enlarges a buffer of scale 1 by whole pixels too: what tells a
    // sharp buffer of twice the size is the scale the player gave its surface.
    EXPECT_NE(read_file(sway_->scratch() + "/kavrel.log").find("set_buffer_scale(2)"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Wayland, WaylandScale, testing::ValuesIn(scale_cases), row_name);

// At a fractional output scale the window keeps its logical 512 x 384 and its buffer
// is the window's size in device pixels, the picture resampled into it: every pixel
// of the scale-1 window is a block of one or two device pixels, the whole frame and
// the sunken edge in the window, nothing cropped and no face left over.
struct FractionalCase {
    const char* name;
    double scale;
};

constexpr FractionalCase fractional_cases[] = {{"scale_1_25", 1.25}, {"scale_1_5", 1.5}, {"scale_1_75", 1.75}};

class WaylandFractional : public WaylandWindow, public testing::WithParamInterface<FractionalCase> {
protected:
    void SetUp() override
    {
        fractional_scale_ = GetParam().scale;
        WaylandWindow::SetUp();
    }
};

TEST_P(WaylandFractional, TheWholeFrameAndEdgeFillTheWindow)
{
    // At the layout's origin the window starts on a whole device pixel.
    sway_->message({"[app_id=kavrel]", "move", "position", "0", "0"});
    ASSERT_TRUE(wait_until(wayland_patience, [&] {
        const std::optional<TreeWindow> window = sway_->player_window();
        return window && window->rect.x == 0 && window->rect.y == 0;
    })) << "the window did not move";
    const int width = static_cast<int>(512 * GetParam().scale), height = static_cast<int>(384 * GetParam().scale);
    // The first device pixel of each scale-1 pixel.
    const auto one_to_one = [&](const Image& grab) {
        Image one{512, 384, {}};
        for (int y = 0; y < 384; ++y)
            for (int x = 0; x < 512; ++x)
                one.pixels.push_back(grab.at((x * width + 511) / 512, (y * height + 383) / 384));
        return one;
    };
    // The compositor samples the buffer through the viewport with a filter, so the
    // pixels it shows may be off by a little (0.4 to 0.7 a channel on average here):
    // a cropped, shifted or enlarged frame is off by far more.
    std::optional<Image> grab;
    Image one;
    FrameSet::Likeness frame{-1, 255};
    ASSERT_TRUE(wait_until(wayland_patience, [&] {
        grab = sway_->grab({0, 0, 512, 384});
        if (!grab || grab->width != width || grab->height != height)
            return false;
        one = one_to_one(*grab);
        Image shown{shown_width, shown_height, {}};
        for (int y = 0; y < shown_height; ++y)
            for (int x = 0; x < shown_width; ++x)
                shown.pixels.push_back(one.at(shown_left + x, shown_top + y));
        frame = FrameSet::get().closest(shown, 1);
        return frame.difference < 1.5;
    })) << "no whole frame at " << GetParam().scale << ": closest " << frame.frame << " off by " << frame.difference
        << " a channel, " << (grab ? std::to_string(grab->width) + " x " + std::to_string(grab->height) : "no screenshot");
    // The sunken edge's lines in their colours, within the compositor's filtering.
    EXPECT_EQ(edge_faults(one, 1, edge_colours, 8), "");
    const std::optional<TreeWindow> window = sway_->player_window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->rect.width, 512);
    EXPECT_EQ(window->rect.height, 384);
}

INSTANTIATE_TEST_SUITE_P(Wayland, WaylandFractional, testing::ValuesIn(fractional_cases), row_name);

// The frames reach the compositor as shared memory: neither Mesa's GL nor its
// Vulkan drivers are in the player's process once it plays.
TEST_F(Wayland, NoGraphicsDriverIsMapped)
{
    watch(2);
    const std::string maps = read_file("/proc/" + std::to_string(player_->pid()) + "/maps");
    ASSERT_FALSE(maps.empty());
    for (const char* driver : {"_dri.so", "libEGL_mesa", "libGLX_mesa", "libgallium", "libvulkan_"})
        EXPECT_EQ(maps.find(driver), std::string::npos) << driver << " is mapped";
}

// A compositor that offers no seat: weston's headless backend. Run as nobody, as sway
// is, in a scratch folder that goes with it.
class HeadlessWeston {
public:
    HeadlessWeston()
    {
        const CompositorFolders folders = compositor_folders("weston");
        const passwd* nobody = folders.user;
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
    ~HeadlessWeston()
    {
        weston_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(scratch_, ignored);
    }
    Environment client_environment() const { return {{"WAYLAND_DISPLAY", "wayland-headless"}, {"XDG_RUNTIME_DIR", runtime_}}; }
    const std::string& scratch() const { return scratch_; }

private:
    std::string scratch_, runtime_;
    std::optional<ChildProcess> weston_;
};

// SDL 2.26 crashes in SDL_Init where the compositor has no seat: the player never
// enters its Wayland path there. With X11 at hand it plays there; without, it ends
// with a note and status 1.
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
