// The real player under real X11 window managers, and on screens of other depths: what
// users run it under. Each test starts its own Xvfb, the window manager, and a window
// that stands for the terminal the player was started from, which holds the focus.
// Window managers are driven with wmctrl and xdotool, as their menus and keys would.
#include "colours.h"
#include "frame_set.h"
#include "picture_record.h"
#include "playback.h"
#include "player.h"
#include "scratch_folder.h"
#include "wait.h"
#include "x_session.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kavrel::e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto patience = 15s;
constexpr Size fixed_size{512, 384};

// Runs a tool such as wmctrl on `display` and waits for it. Its status is not judged:
// a window manager without the feature simply ignores the request.
void run_tool(const std::string& display, std::vector<std::string> argv)
{
    ChildProcess tool("/usr/bin/" + argv[0], argv, display);
    tool.wait_for_end(10s);
}

struct WindowManager {
    const char* name;
    std::vector<std::string> argv;
    bool ewmh; // takes wmctrl's requests; otherwise only the ICCCM ones reach it
    std::vector<std::string> forces_size = {}; // the actions after which it holds a size of its own
    const char* config = nullptr; // written to <name>.config in the test's scratch folder when the row runs
    friend void PrintTo(const WindowManager& manager, std::ostream* out) { *out << manager.name; }
};

// One of each family: stacking, compositing-capable with compositing off, tiling, and
// minimal; two more stacking ones that took size requests differently.
const WindowManager window_managers[] = {
    {"openbox", {"openbox"}, true}, // keeps a window that cannot be resized at its size
    {"xfwm4", {"dbus-run-session", "--", "xfwm4", "--compositor=off"}, true, {"fullscreen"}}, // settings over D-Bus
    {"i3", {"i3", "-c", "i3.config"}, true, {"fullscreen"}, "font pango:monospace 8\n"},
    {"twm", {"twm"}, false},
    {"icewm", {"icewm"}, true, {"fullscreen"}},
    {"fluxbox", {"fluxbox"}, true, {"maximise", "fullscreen"}},
};

// This test's own name, for the files it writes: "KeysReachItOnceTheUserFocusesIt-i3".
std::string test_name()
{
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->name());
    for (char& c : name)
        if (c == '/')
            c = '-';
    return name;
}

// What a desktop does to a window, and how it is undone.
struct Action {
    const char* name;
    std::vector<std::vector<std::string>> apply;
    std::vector<std::vector<std::string>> undo;
    bool asks_for_size = false; // a window manager may answer it with a size of its own
};

std::vector<Action> actions(const std::string& id)
{
    return {
        {"move", {{"xdotool", "windowmove", id, "100", "80"}}, {}},
        {"iconify and restore", {{"xdotool", "windowminimize", id}}, {{"xdotool", "windowmap", id}, {"wmctrl", "-i", "-a", id}}},
        {"maximise", {{"wmctrl", "-i", "-r", id, "-b", "add,maximized_vert,maximized_horz"}},
         {{"wmctrl", "-i", "-r", id, "-b", "remove,maximized_vert,maximized_horz"}}, true},
        {"fullscreen", {{"wmctrl", "-i", "-r", id, "-b", "add,fullscreen"}},
         {{"wmctrl", "-i", "-r", id, "-b", "remove,fullscreen"}}, true},
        {"resize request", {{"xdotool", "windowsize", id, "700", "520"}}, {}},
        {"shade", {{"wmctrl", "-i", "-r", id, "-b", "add,shaded"}}, {{"wmctrl", "-i", "-r", id, "-b", "remove,shaded"}}},
        {"desktop switch", {{"wmctrl", "-s", "1"}}, {{"wmctrl", "-s", "0"}}},
    };
}

class Desktop : public testing::TestWithParam<WindowManager> {
protected:
    void SetUp() override
    {
        FrameSet::get();
        start_window_manager();
        focus(terminal_);
        player_.emplace(xvfb_.display(), record_.path());
        playback_.emplace(record_, *player_, [this] { return identify(); }, patience);
        ASSERT_TRUE(wait_until(patience, [this] { return (window_ = x_.find_window("Dravelin")) != 0 || !player_->running(); }));
        ASSERT_NE(window_, 0UL) << "no window; kavrel: " << player_->wait_for_end(0ms);
        id_ = std::to_string(window_);
    }

    // Starts the window manager with the terminal the player is started from, in the far
    // corner, away from the player. A window manager may drop a map request that comes
    // while it is still starting (openbox does, now and then): the terminal asks again.
    // Its configuration file, and the home and configuration folders it may write to (a
    // first start writes its defaults there), are the test's own: tests that run at once
    // share none.
    void start_window_manager()
    {
        std::vector<std::string> argv = GetParam().argv;
        if (GetParam().config) {
            const std::string name = std::string(GetParam().name) + ".config";
            std::ofstream(scratch_.file(name)) << GetParam().config;
            std::replace(argv.begin(), argv.end(), name, scratch_.file(name));
        }
        const std::string home = scratch_.file("home");
        for (const char* folder : {"", "/.config", "/.cache", "/.local/share"})
            std::filesystem::create_directories(home + folder);
        const Environment environment{{"HOME", home},
                                      {"XDG_CONFIG_HOME", home + "/.config"},
                                      {"XDG_CACHE_HOME", home + "/.cache"},
                                      {"XDG_DATA_HOME", home + "/.local/share"}};
        const std::string& program = argv[0];
        manager_.emplace(program.starts_with('/') ? program : "/usr/bin/" + program, argv,
                         xvfb_.display(), environment, "wm-" + test_name() + ".log");
        ASSERT_TRUE(wait_until(patience, [this] { return x_.window_manager_runs(); })) << GetParam().name << " did not start";
        terminal_ = x_.make_window("terminal", 1060, 860, 200, 140);
        ASSERT_TRUE(wait_until(patience, [this] {
            x_.map_window(terminal_);
            return wait_until(1s, [this] { return x_.managed(terminal_); });
        })) << GetParam().name << " took on no window";
    }

    // Gives `window` the focus as a user would: the window manager's activation, and the
    // pointer onto it for those that focus what the pointer is over. On the player the
    // pointer rests on the sunken edge, which gives no pointer move and so keeps the pace.
    void focus(WindowId window)
    {
        // Asked again until it takes: a window manager ignores activation of a window it
        // has not finished taking on.
        const bool focused = wait_until(patience, [&] {
            x_.park_pointer(); // so that moving onto the window enters it
            x_.move_pointer(window, 0, 0);
            if (GetParam().ewmh)
                run_tool(xvfb_.display(), {"wmctrl", "-i", "-a", std::to_string(window)});
            return wait_until(500ms, [&] { return x_.has_focus(window) || x_.pointer_root_focus(); });
        });
        ASSERT_TRUE(focused) << "the focus did not reach window " << window;
    }

    // The frame at the drawing area's corner, or -1 when it shows none exactly.
    int identify()
    {
        const auto grab = x_.grab(window_, shown_left, shown_top, shown_width, shown_height);
        return grab ? FrameSet::get().identify(*grab) : -1;
    }

    // A look at the window: the frame it shows, one the record had on screen then.
    int shown() { return playback_->look(); }

    // Three more pictures in the record, and a look that shows a whole frame in its place.
    void expect_playing(const std::string& after)
    {
        playback_->mark();
        int frame = -1;
        const bool playing = playback_->wait_for(
            [&](const std::vector<Shown>& pictures) { return pictures.size() >= 3 && (frame = shown()) >= 0; });
        if (!playing) {
            const auto grab = x_.grab(window_, shown_left, shown_top, shown_width, shown_height);
            ADD_FAILURE() << "not playing after " << after << "; pictures since: " << frames_of(playback_->since_mark())
                          << "; now "
                          << (grab ? "nearest " + std::to_string(FrameSet::get().nearest(*grab).frame) + " with " +
                                         std::to_string(FrameSet::get().nearest(*grab).mismatches) + " pixels off"
                                   : std::string("no picture")) << "; size " << x_.size(window_);
        }
    }

    int wait_until_still() { return playback_->wait_until_still(); }

    // What the window shows once it has drawn itself again after an Expose for all of
    // it, so that nothing judged is a stale picture: the edges at row 100, with the
    // face between them where the window is wider than the picture; empty when right.
    std::string faults_after_expose(Size size)
    {
        x_.cover_and_uncover(window_, cover_magenta);
        std::ostringstream faults;
        wait_until(patience, [&] {
            faults.str("");
            const auto whole = x_.grab(window_, 0, 0, size.width, size.height);
            if (!whole) {
                faults << "not shown";
                return false;
            }
            const auto expect = [&](int x, std::uint32_t colour, const char* what) {
                if (whole->at(x, 100) != colour)
                    faults << what << " at x " << x << " is " << std::hex << whole->at(x, 100) << std::dec << "; ";
            };
            expect(0, edge_outer_left_top, "outer left edge");
            expect(1, edge_inner_left_top, "inner left edge");
            expect(size.width - 2, edge_inner_right, "inner right edge");
            expect(size.width - 1, edge_outer_right, "outer right edge");
            if (size.width > 560)
                expect(540, control_face, "face");
            for (std::uint32_t pixel : whole->pixels)
                if (pixel == cover_magenta) {
                    faults << "parts not drawn again; ";
                    break;
                }
            return faults.str().empty();
        });
        return faults.str();
    }

    // Back at the fixed size with the surface as it was: edges, face and the frame.
    void expect_as_before(const std::string& after)
    {
        EXPECT_TRUE(wait_until(patience, [&] { return x_.size(window_) == fixed_size; }))
            << "after " << after << " the window is " << x_.size(window_);
        expect_playing(after);
        EXPECT_EQ(faults_after_expose(fixed_size), "") << "after " << after;
    }

    // Where the window manager grants a size of its own, the frame keeps its place and
    // scale, and the surface and its edge fill the rest. Where it keeps the fixed size,
    // it still does a while later.
    void expect_forced_size(const std::string& action)
    {
        const auto& forcing = GetParam().forces_size;
        if (std::find(forcing.begin(), forcing.end(), action) == forcing.end()) {
            EXPECT_FALSE(wait_until(2s, [&] { return x_.size(window_) != fixed_size; }))
                << GetParam().name << " forced " << x_.size(window_) << " on " << action
                << ", which its row says it does not";
            return;
        }
        ASSERT_TRUE(wait_until(patience, [&] { return x_.size(window_) != fixed_size; }))
            << GetParam().name << " forced no size on " << action << ", which its row says it does";
        expect_playing(action);
        const Size size = x_.size(window_);
        EXPECT_EQ(faults_after_expose(size), "") << action << " at " << size;
    }

    void apply(const std::vector<std::vector<std::string>>& commands)
    {
        for (const auto& command : commands)
            run_tool(xvfb_.display(), command);
        std::this_thread::sleep_for(300ms); // the window manager's own pace
    }

    void TearDown() override
    {
        // A window manager that died would leave a bare X server: nothing judged.
        EXPECT_TRUE(manager_ && manager_->running()) << GetParam().name << " ended: see its log";
    }

    ScratchFolder scratch_{"desktop"};
    PictureRecord record_{scratch_.file("record")};
    Xvfb xvfb_;
    XSession x_{xvfb_.display()};
    std::optional<ChildProcess> manager_;
    std::optional<Player> player_;
    std::optional<Playback> playback_;
    WindowId terminal_ = 0, window_ = 0;
    std::string id_;
};

// Window managers differ on whether a new window takes the focus; whichever way, the
// player plays, and goes on playing once the user goes back to the terminal.
TEST_P(Desktop, PlaysWhileAnotherWindowHoldsTheFocus)
{
    expect_playing("the start");
    EXPECT_EQ(x_.size(window_), fixed_size);
    focus(terminal_);
    expect_playing("the terminal took the focus");
    EXPECT_TRUE(x_.has_focus(terminal_) || x_.pointer_root_focus());
}

TEST_P(Desktop, KeysReachItOnceTheUserFocusesIt)
{
    expect_playing("the start");
    focus(window_);
    playback_->mark();
    x_.type(XK_slash);
    wait_until_still(); // or it throws: "/" did not stop it
    x_.type(XK_plus);
    expect_playing("\"+\"");
}

TEST_P(Desktop, SurvivesWhatTheWindowManagerDoesToIt)
{
    for (const Action& action : actions(id_)) {
        SCOPED_TRACE(action.name);
        apply(action.apply);
        ASSERT_TRUE(player_->running()) << "kavrel ended on " << action.name << ": " << player_->wait_for_end(0ms);
        if (action.asks_for_size)
            expect_forced_size(action.name);
        apply(action.undo);
        expect_as_before(action.name);
    }
}

TEST_P(Desktop, EndsWithStatusZeroOnTheCloseRequest)
{
    expect_playing("the start");
    if (GetParam().ewmh)
        run_tool(xvfb_.display(), {"wmctrl", "-i", "-c", id_});
    else
        x_.request_close(window_); // what its close button sends
    EXPECT_EQ(player_->wait_for_end(patience), "exit status 0");
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, Desktop, testing::ValuesIn(window_managers),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Two window managers of our own that keep a size of their own, 700 x 520, whatever the
// window asks: one refuses every request, one grants a resize and puts its size back
// 30 ms later. Neither honours the window's fixed-size hints, as a tiling one would not.
const WindowManager keeping_window_managers[] = {
    {"refuses", {KAVREL_KEEPING_WINDOW_MANAGER, "refuses"}, false},
    {"snaps_back", {KAVREL_KEEPING_WINDOW_MANAGER, "snaps-back"}, false},
};

constexpr Size kept_size{700, 520};

class KeptSize : public Desktop {
protected:
    // The pixels of the client right of and below the frame that are not as the surface
    // paints them (the face, and the right-hand edge in the last two columns), the first
    // of each row; empty when all are.
    static std::string unpainted(const Image& client)
    {
        const int picture_right = shown_left + 512, picture_bottom = shown_top + 384;
        std::ostringstream wrong;
        for (int y = shown_top; y < client.height && wrong.tellp() < 200; ++y)
            for (int x = shown_left; x < client.width; ++x) {
                if (x < picture_right && y < picture_bottom)
                    continue;
                const std::uint32_t expected = x == client.width - 1   ? edge_outer_right
                                               : x == client.width - 2 ? edge_inner_right
                                                                       : control_face;
                if (client.at(x, y) != expected) {
                    wrong << " (" << x << ", " << y << ") is " << std::hex << client.at(x, y) << std::dec;
                    break; // one a row is enough to see where
                }
            }
        return wrong.str();
    }
};

// It plays at the size the window manager keeps, asks for its own size exactly once,
// and after an expose shows the frame at its place and the surface over all the rest.
TEST_P(KeptSize, PlaysAskingOnceAndPaintsAllOfTheClient)
{
    ASSERT_TRUE(wait_until(patience, [this] { return x_.size(window_) == kept_size; }))
        << "the window is " << x_.size(window_);
    expect_playing("the start");
    std::this_thread::sleep_for(3s); // time enough to fight, were it to
    const std::optional<long> requests = x_.cardinal(window_, "_KAVREL_SIZE_REQUESTS");
    ASSERT_TRUE(requests) << "the window manager counted nothing";
    EXPECT_EQ(*requests, 1) << "size requests";
    EXPECT_EQ(x_.size(window_), kept_size);

    x_.cover_and_uncover(window_, cover_magenta); // what is not repainted stays magenta
    std::string wrong;
    EXPECT_TRUE(wait_until(5s, [&] {
        const auto client = x_.grab(window_, 0, 0, kept_size.width, kept_size.height);
        wrong = client ? unpainted(*client) : "not shown";
        return wrong.empty();
    })) << "after an expose:" << wrong;
    expect_playing("an expose"); // whole frames, exact, at (2, 2)
    EXPECT_TRUE(player_->running()) << player_->wait_for_end(0ms);
}

INSTANTIATE_TEST_SUITE_P(KeepingWindowManagers, KeptSize, testing::ValuesIn(keeping_window_managers),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Screens of other depths, with no window manager: the frames show on each of them.
struct Screen {
    const char* name;
    const char* xvfb_screen;
    double tolerance; // mean difference per channel: a 16-bit screen keeps 5 or 6 bits
    friend void PrintTo(const Screen& screen, std::ostream* out) { *out << screen.xvfb_screen; }
};

class Depth : public testing::TestWithParam<Screen> {};

TEST_P(Depth, ShowsTheFrames)
{
    FrameSet::get();
    ScratchFolder scratch("depth");
    PictureRecord record(scratch.file("record"));
    Xvfb xvfb(GetParam().xvfb_screen);
    XSession x(xvfb.display());
    Player player(xvfb.display(), record.path());
    WindowId window = 0;
    ASSERT_TRUE(wait_until(patience, [&] { return (window = x.find_window("Dravelin")) != 0 || !player.running(); }));
    ASSERT_NE(window, 0UL) << "no window; kavrel: " << player.wait_for_end(0ms);

    // The nearest frame within the tolerance, one the record had on screen, several
    // times over as it plays.
    double worst = 0;
    Playback playback(record, player, [&] {
        const auto grab = x.grab(window, shown_left, shown_top, shown_width, shown_height);
        if (!grab) {
            // Where SDL's renderer takes over, it makes the window again: look once more.
            window = x.find_window("Dravelin");
            return -1;
        }
        const auto [frame, difference] = FrameSet::get().closest(*grab, 4);
        worst = std::max(worst, difference);
        return difference <= GetParam().tolerance ? frame : -1;
    }, patience);
    std::vector<int> seen;
    playback.wait_for([&](const std::vector<Shown>&) {
        if (const int frame = playback.look(); frame >= 0 && (seen.empty() || seen.back() != frame))
            seen.push_back(frame);
        return seen.size() > 3;
    });
    EXPECT_GT(seen.size(), 3U) << "worst mean difference " << worst << "; the record: " << frames_of(record.read());
    EXPECT_TRUE(player.running()) << player.wait_for_end(0ms);
}

INSTANTIATE_TEST_SUITE_P(Screens, Depth,
                         testing::Values(Screen{"deep_colour_30_bits", "1280x1024x30", 1.0},
                                         Screen{"high_colour_16_bits", "1280x1024x16", 4.0}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// An 8-bit screen has no format that SDL can show the frames in: the run ends before
// any window shows, saying why. The X server is watched while the player runs: once it
// has ended, the server has destroyed whatever window it made (SDL makes one, unmapped,
// before it finds no format).
TEST(Depth8, EndsWithANoteBeforeAWindowShows)
{
    Xvfb xvfb("1280x1024x8");
    WindowWatch watch(xvfb.display());
    const std::string log = "depth8.log";
    ChildProcess player(KAVREL_EXECUTABLE, {"kavrel"}, xvfb.display(), {{"SDL_VIDEODRIVER", "x11"}}, log);
    EXPECT_EQ(player.wait_for_end(patience), "exit status 1");
    EXPECT_FALSE(watch.saw_window_mapped()) << "a window showed";
    std::stringstream said;
    said << std::ifstream(log).rdbuf();
    EXPECT_TRUE(said.str().starts_with("kavrel: cannot show pictures on this screen")) << said.str();
}

} // namespace
} // namespace kavrel::e2e
