// The player as a native Wayland client under GNOME's compositor, headless: it floats at
// 512 x 384 under libdecor's title bar with the caption's start, shows exact frames,
// takes keys and the pointer through mutter's RemoteDesktop, and ends with 1 when the
// compositor goes. Its order, steps and pace are judged by its record of pictures, and
// the screen on mutter's own screen cast, which must show what the record had there.
#include "compositor_files.h"
#include "edge.h"
#include "frame_set.h"
#include "killed_at_start.h"
#include "mutter.h"
#include "picture_record.h"
#include "record_checks.h"
#include "wait.h"
#include "xvfb.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace kavrel::e2e {
namespace {

constexpr auto patience = std::chrono::seconds(20);

std::string file_text(const std::string& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Place {
    int x = -1, y = -1;
};

// The client area's top-left corner on the monitor, where the window is drawn at
// `scale`: where the sunken edge's outer top line starts, a run of 500 of its pixels
// in its colour.
Place client_corner(const Image& screen, int scale = 1)
{
    const int length = 500 * scale;
    for (int y = 0; y < screen.height; ++y) {
        int run = 0;
        for (int x = 0; x < screen.width; ++x) {
            run = screen.at(x, y) == edge_colours.outer_left_top ? run + 1 : 0;
            if (run == length)
                return {x - length + 1, y};
        }
    }
    return {};
}

// `width` x `height` pixels of `screen` from (left, top), one of each `every` x `every`
// block.
Image part(const Image& screen, int left, int top, int width, int height, int every = 1)
{
    Image out{width / every, height / every, {}};
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.pixels.push_back(screen.at(left + x * every, top + y * every));
    return out;
}

// The player's window in the pictures of the screen cast, each checked against the
// record. A picture arrives a while after mutter composed it (up to a few hundred
// milliseconds on a busy machine), and they arrive in the order composed: so a picture
// shows no picture of the player's older than the one the picture before it showed.
// That one is where the span asked of the record begins, and the span ends once the
// picture has arrived.
class CastLooks {
public:
    CastLooks(Mutter& mutter, const PictureRecord& record)
        : mutter_(mutter), record_(record), scale_(static_cast<int>(mutter.monitor().scale))
    {
    }

    struct Look {
        Image screen;
        Place corner; // of the client area; x -1 where no window edge shows
        int frame;    // the frame the window shows, or -1
    };
    // The next picture of the cast, newer than the last one looked at, once one has
    // come. Throws if it shows a frame the record did not have on screen meanwhile.
    std::optional<Look> next()
    {
        std::optional<Mutter::Shot> shot = mutter_.shot_after(last_);
        const RecordTime arrived = monotonic_now();
        if (!shot)
            return std::nullopt;
        last_ = shot->index;
        Look look{std::move(shot->image), {}, -1};
        const int s = scale_;
        look.corner = client_corner(look.screen, s);
        if (look.corner.x < 0 || look.corner.x + 512 * s > look.screen.width ||
            look.corner.y + 384 * s > look.screen.height)
            return look;
        // One pixel of each block: whether the blocks are whole is the scale row's to judge.
        look.frame = FrameSet::get().identify(part(look.screen, look.corner.x + s * shown_left,
                                                   look.corner.y + s * shown_top, s * shown_width, s * shown_height, s));
        if (look.frame >= 0)
            recorded(look.frame, arrived);
        return look;
    }

private:
    void recorded(int frame, RecordTime arrived)
    {
        const std::vector<int> frames = record_.on_screen_between(shown_since_, arrived);
        if (std::find(frames.begin(), frames.end(), frame) == frames.end()) {
            std::ostringstream out;
            for (int on_screen : frames)
                out << on_screen << ' ';
            throw std::runtime_error("the screen cast showed frame " + std::to_string(frame) +
                                     " while the record had on screen only frames " + out.str());
        }
        // The earliest picture it may be: the next picture of the cast shows it or a later one.
        const std::vector<Shown> shown = record_.read();
        std::size_t i = 0;
        while (i < shown.size() && shown[i].real <= shown_since_)
            ++i;
        for (i = i > 0 ? i - 1 : 0; i < shown.size(); ++i)
            if (shown[i].frame == frame) {
                shown_since_ = shown[i].real;
                break;
            }
    }

    Mutter& mutter_;
    const PictureRecord& record_;
    int scale_; // the window's on the monitor
    long last_ = -1;
    RecordTime shown_since_ = RecordTime::min();
};

// Waits until a picture of the cast shows the window with a frame the record had on
// screen, and returns it.
CastLooks::Look frame_on_screen(CastLooks& looks, const Mutter& mutter)
{
    std::optional<CastLooks::Look> look;
    bool seen = false;
    if (!wait_until(patience, [&] {
            std::optional<CastLooks::Look> next = looks.next();
            if (next)
                look = std::move(next), seen = true;
            return next && look->frame >= 0;
        }))
        throw std::runtime_error(std::string("no frame of kavrel's showed: ") +
                                 (!seen ? "no picture of the screen cast"
                                  : look->corner.x < 0
                                      ? "no window edge on the screen"
                                      : "a window at " + std::to_string(look->corner.x) + ", " +
                                            std::to_string(look->corner.y) + " without a frame") +
                                 "; " + file_text(mutter.scratch() + "/cast.log"));
    return *look;
}

class OnMutter : public testing::Test {
protected:
    void SetUp() override
    {
        FrameSet::get();
        mutter_.emplace(monitor_);
        record_.emplace(mutter_->scratch() + "/record");
        Environment environment = mutter_->client_environment();
        environment.emplace_back("KAVREL_RECORD", record_->path());
        environment.emplace_back("WAYLAND_DEBUG", "client"); // the keyboard's focus, in its log
        player_.emplace(KAVREL_EXECUTABLE, std::vector<std::string>{"kavrel"}, "", environment,
                        mutter_->scratch() + "/kavrel.log");
        // The player's first picture, then the screen's: a picture of the cast taken
        // before the window drew itself shows no frame and is passed over.
        if (!wait_until(patience, [&] {
                if (!player_->running())
                    throw std::runtime_error("kavrel ended: " + player_->wait_for_end(std::chrono::milliseconds(0)) +
                                             " " + file_text(mutter_->scratch() + "/kavrel.log"));
                return !record_->read().empty();
            }))
            throw std::runtime_error("kavrel set no picture");
        looks_.emplace(*mutter_, *record_);
        corner_ = frame_on_screen(*looks_, *mutter_).corner;
        // Mutter makes its virtual keyboard at the first key sent through it: then the
        // seat has a keyboard, the player takes it, and mutter gives it the focus, a
        // while later on a busy machine. A key sent before that goes nowhere: first a
        // harmless one, then the wait for the focus.
        mutter_->send("key " + std::to_string(KEY_LEFTSHIFT));
        if (!wait_until(patience, [&] { return keyboard_entered(read_file(mutter_->scratch() + "/kavrel.log")); }))
            throw std::runtime_error("the window never had the keyboard");
    }

    // Once the player has set two pictures, a picture of the cast showing one.
    void playing()
    {
        record_->wait_for(2, std::chrono::duration_cast<std::chrono::milliseconds>(patience));
        frame_on_screen(*looks_, *mutter_);
    }
    std::size_t pictures() const { return record_->read().size(); }
    // Moves the pointer to (x, y) of the client area and returns once the player has
    // taken the move (its log shows it): mutter delivers it when it will, up to a
    // few hundred milliseconds after it said it had it on a busy machine.
    void move_to(int x, int y)
    {
        const std::string log = mutter_->scratch() + "/kavrel.log";
        const std::size_t logged = read_file(log).size();
        mutter_->send("move " + std::to_string(corner_.x + x) + " " + std::to_string(corner_.y + y));
        if (!wait_until(patience, [&] { return pointer_arrived(read_file(log), logged, x, y); }))
            throw std::runtime_error("the player never had the pointer at " + std::to_string(x) + ", " + std::to_string(y));
    }
    void key(int code) { mutter_->send("key " + std::to_string(code)); }

    MutterMonitor monitor_;
    std::optional<Mutter> mutter_;
    std::optional<PictureRecord> record_;
    std::optional<ChildProcess> player_;
    std::optional<CastLooks> looks_;
    Place corner_;
};

// Floating at its own size: the edge's four visible lines where a 512 x 384 client
// has them, the desktop just below it, and an exact frame inside, all in one picture
// of the cast.
TEST_F(OnMutter, FloatsAtItsSizeWithAnExactFrame)
{
    const CastLooks::Look look = frame_on_screen(*looks_, *mutter_);
    const Image& screen = look.screen;
    const Place corner = look.corner;
    EXPECT_EQ(edge_faults(part(screen, corner.x, corner.y, 512, 384)), "");
    const std::uint32_t below = screen.at(corner.x + 256, corner.y + 384);
    EXPECT_NE(below, edge_colours.outer_right) << "the window reaches below 384";
    // The title bar above it holds the caption's start: bright text on the dark bar,
    // beginning near its left end, and the window's buttons at its right end.
    long text_left = 0, text_right = 0;
    for (int y = corner.y - 20; y < corner.y - 4; ++y)
        for (int x = corner.x + 20; x < corner.x + 300; ++x) {
            const std::uint32_t pixel = screen.at(x, y);
            const bool bright = (pixel >> 16 & 0xFF) > 200 && (pixel >> 8 & 0xFF) > 200 && (pixel & 0xFF) > 200;
            (x < corner.x + 160 ? text_left : text_right) += bright;
        }
    EXPECT_GT(text_left, 100) << "no caption at the title bar's start";
    EXPECT_GT(text_right, 100) << "the caption stops short";
}

// GNOME at 200 % in mutter's usual layout (no fractional scaling): the output says
// scale 2 and xdg-output gives it a logical size equal to its mode, 1920 x 1080. The
// window draws at 2 all the same: buffer scale 2 in its Wayland log, and every frame
// pixel an exact 2 x 2 block on the screen, the sunken edge twice as wide. A buffer
// drawn at 1 mutter enlarges smoothly: no block is whole and no edge line one colour.
class OnMutterAtTwo : public OnMutter {
protected:
    void SetUp() override
    {
        monitor_ = {1920, 1080, 2};
        OnMutter::SetUp();
    }
};

TEST_F(OnMutterAtTwo, DrawsAtTheOutputsWholeScale)
{
    const CastLooks::Look look = frame_on_screen(*looks_, *mutter_);
    const Image& screen = look.screen;
    const Place corner = look.corner;
    const Image area = part(screen, corner.x + 2 * shown_left, corner.y + 2 * shown_top, 2 * shown_width, 2 * shown_height);
    long broken = 0;
    for (int y = 0; y < area.height; y += 2)
        for (int x = 0; x < area.width; x += 2)
            broken += area.at(x, y) != area.at(x + 1, y) || area.at(x, y) != area.at(x, y + 1) ||
                      area.at(x, y) != area.at(x + 1, y + 1);
    EXPECT_EQ(broken, 0) << "2 x 2 blocks that are not one colour, on frame " << look.frame;
    EXPECT_EQ(edge_faults(part(screen, corner.x, corner.y, 1024, 768), 2), "");
    EXPECT_NE(file_text(mutter_->scratch() + "/kavrel.log").find("set_buffer_scale(2)"), std::string::npos);
}

// Keys through mutter's virtual keyboard: - runs backward, / stops and then steps back.
TEST_F(OnMutter, KeysRunStopAndStep)
{
    playing();
    std::size_t from = pictures();
    key(KEY_MINUS);
    ASSERT_EQ(command_run(*record_, from, +1, -1), "");
    frame_on_screen(*looks_, *mutter_);
    // Running backward, the stop's own step and the run's undo each other.
    from = pictures();
    key(KEY_SLASH);
    const std::vector<Shown> stopped = wait_until_stopped(*record_);
    for (const int step : steps_of({stopped.begin() + static_cast<std::ptrdiff_t>(from - 1), stopped.end()}))
        ASSERT_EQ(step, -1) << "the run did not stop where it was: " << frames_of(stopped);
    from = stopped.size();
    key(KEY_SLASH);
    pictures_after(*record_, from, 1);
    const std::vector<Shown> stepped = wait_until_stopped(*record_);
    ASSERT_EQ(stepped.size(), from + 1) << "not one step: " << frames_of(stepped);
    const int back = (stopped.back().frame + 23) % 24;
    ASSERT_EQ(stepped.back().frame, back) << "stopped on " << stopped.back().frame;
    EXPECT_TRUE(wait_until(patience, [&] {
        const std::optional<CastLooks::Look> look = looks_->next();
        return look && look->frame == back;
    })) << "the screen did not show the step back to " << back;
}

// The pointer's place sets the pace as elsewhere: about 8 frames a second at the
// lower right, faster near the left edge; judged in the record's model time from
// the second picture after the player took the move (the first may end a pass of the
// old pace).
TEST_F(OnMutter, PointerSetsThePace)
{
    playing();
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
    frame_on_screen(*looks_, *mutter_);
    std::cout << "frames a second of model time: lower right " << slow << ", near the left edge " << faster << '\n';
    EXPECT_GT(slow, 5.5) << "ms apart: " << slow_intervals;
    EXPECT_LT(slow, 11.0) << "ms apart: " << slow_intervals;
    EXPECT_GT(faster, 1.5 * slow) << "frames " << frames_of(paced) << "ms apart: " << intervals_of(paced);
}

TEST_F(OnMutter, LostCompositorEndsWithOne)
{
    playing();
    mutter_->end();
    EXPECT_EQ(player_->wait_for_end(std::chrono::duration_cast<std::chrono::milliseconds>(patience)), "exit status 1");
    EXPECT_NE(file_text(mutter_->scratch() + "/kavrel.log").find("kavrel: lost the display"), std::string::npos);
}

// Under libdecor's title bar too (its plugin draws with cairo and pango), no graphics
// library is in the player's process.
TEST_F(OnMutter, NoGraphicsLibraryIsMapped)
{
    playing();
    const std::string maps = read_file("/proc/" + std::to_string(player_->pid()) + "/maps");
    ASSERT_NE(maps.find("libdecor-cairo"), std::string::npos) << "no title bar plugin loaded";
    EXPECT_EQ(graphics_libraries_in(maps), "");
}

// Mutter killed while the player starts, under libdecor's title bar (killed_at_start.h).
class KilledAtStart : public testing::TestWithParam<KillCase> {};

TEST_P(KilledAtStart, NeverHangs)
{
    Mutter mutter;
    expect_no_hang_when_killed(mutter, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Mutter, KilledAtStart, testing::ValuesIn(kill_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// GNOME draws no title bars: without a libdecor plugin to draw one the window would have
// no caption, no close button and nothing to drag. Then the player goes to Xwayland
// where DISPLAY is set, and otherwise runs on and says what to install.
struct NoPluginCase {
    const char* name;
    bool x11;
};

void PrintTo(const NoPluginCase& row, std::ostream* out) { *out << row.name; }

constexpr NoPluginCase no_plugin_cases[] = {{"with_x11", true}, {"without_x11", false}};

class NoTitleBarPlugin : public testing::TestWithParam<NoPluginCase> {};

TEST_P(NoTitleBarPlugin, XwaylandOrANote)
{
    Mutter mutter;
    std::optional<Xvfb> xvfb;
    if (GetParam().x11)
        xvfb.emplace();
    const std::string empty = mutter.scratch() + "/no-plugins";
    ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
    Environment environment = mutter.client_environment();
    environment.emplace_back("LIBDECOR_PLUGIN_DIR", empty);
    PictureRecord record(mutter.scratch() + "/record");
    environment.emplace_back("KAVREL_RECORD", record.path());
    const std::string log = mutter.scratch() + "/kavrel.log";
    ChildProcess player(KAVREL_EXECUTABLE, {"kavrel"}, xvfb ? xvfb->display() : "", environment, log);
    if (GetParam().x11) {
        XSession x(xvfb->display());
        EXPECT_TRUE(wait_until(patience, [&] { return x.find_window("Dravelin") != 0 || !player.running(); }))
            << "no window on X11";
    } else {
        // The window without a title bar, playing: two pictures of the cast, one after
        // the other, show frames the record had on screen.
        EXPECT_TRUE(wait_until(patience, [&] { return !record.read().empty() || !player.running(); }))
            << "no picture set";
        CastLooks looks(mutter, record);
        frame_on_screen(looks, mutter);
        frame_on_screen(looks, mutter);
        EXPECT_NE(file_text(log).find("install libdecor-0-plugin-1-cairo"), std::string::npos) << file_text(log);
    }
    EXPECT_TRUE(player.running()) << player.wait_for_end(std::chrono::milliseconds(0)) << ": " << file_text(log);
}

INSTANTIATE_TEST_SUITE_P(Mutter, NoTitleBarPlugin, testing::ValuesIn(no_plugin_cases),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace kavrel::e2e
