// Floods the real player with a restless viewer's input on a private Xvfb, and checks
// that it stays alive (a "+" now and then sets the frames moving), shows only whole
// frames, keeps its memory within 1 MB of where it settled, and ends on Escape with
// status 0 at once.
//
// Usage: kavrel_flood [seconds]   (600 unless given; memory settles over the first
// minute, or the first quarter of a shorter run)
#include "frame_set.h"
#include "launch.h"
#include "viewer.h"
#include "x_session.h"
#include "xvfb.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace kavrel::flood {

namespace {

using namespace std::chrono_literals;
// How often go() calls check(). next_check starts equal to the start, so the first check comes at
// once, and it advances by this step rather than from the time a check ended, so a slow check is
// followed by catch-up checks back to back.
constexpr auto check_every = 5s;
// The drift allowed, in kB, between any later reading and the one taken once settle_time_ has
// passed: 1024 kB is the 1 MB band.
constexpr long rss_band_kb = 1024;

// Reads the VmRSS line of /proc/<pid>/status; std::stol skips the spaces after the tag and stops
// at " kB", so "VmRSS:    5120 kB" gives 5120. Gives -1 when the file cannot be read or has no
// such line.
long resident_kb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return -1;
}

// The memory readings are in kB and stay -1 until taken, but rss_max starts at 0 so the first
// reading raises it. fail() counts and prints a failure without stopping the run; go() turns any
// count above zero into EXIT_FAILURE.
struct Report {
    long rss_start = -1, rss_settled = -1, rss_end = -1, rss_max = 0;
    int checks = 0, failures = 0;

    void fail(const std::string& what)
    {
        ++failures;
        std::printf("FAIL: %s\n", what.c_str());
    }
};

class Run {
public:
    // settle_time_ is a quarter of the span, capped at a minute: 600 s settles after 60 s, and a
    // 120 s run after 30 s.
    Run(std::chrono::seconds span) : span_(span), settle_time_(std::min<Clock::duration>(60s, span / 4)) {}
    int go();

private:
    unsigned long wait_for_window();
    bool alive_and_whole();
    void check(Clock::time_point start);
    void finish();

    std::chrono::seconds span_;
    Clock::duration settle_time_;
    // Members are built in declaration order, so the Xvfb must stay declared before x_ and
    // player_, which take its display name in their initialisers.
    e2e::Xvfb xvfb_;
    e2e::XSession x_{xvfb_.display()};
    reliability::Launch player_{KAVREL_EXECUTABLE, xvfb_.display()};
    unsigned long window_ = 0;
    // Empty until wait_for_window has found the window, since the Viewer needs its id.
    std::optional<Viewer> viewer_;
    Report report_;
};

// The window shows its background until the first activation sets frame 0.
unsigned long Run::wait_for_window()
{
    const auto deadline = Clock::now() + 20s;
    for (;;) {
        const unsigned long window = x_.find_window("Dravelin");
        const auto image =
            window ? x_.grab(window, e2e::shown_left, e2e::shown_top, e2e::shown_width, e2e::shown_height)
                   : std::nullopt;
        if (image && e2e::FrameSet::get().identify(*image) >= 0)
            return window;
        // Either the player ended before any frame showed or 20 s passed without one; the stderr
        // collected so far goes into the message.
        if (player_.wait_for_end(0ms) != "still running" || Clock::now() > deadline)
            throw std::runtime_error("the window did not show: " + player_.errors());
        std::this_thread::sleep_for(10ms);
    }
}

// After "+" the frames must move, and every one seen must be a whole frame.
bool Run::alive_and_whole()
{
    // Nothing held or away may carry into this probe, and the wait after the last press keeps the
    // probe's input from pairing with it.
    viewer_->settle();
    viewer_->move_to(20, 20); // a short count, whether scrub mode is on or off
    viewer_->type(XK_plus);
    const auto deadline = Clock::now() + 10s;
    int first = -1, changes = 0;
    // first holds the frame of the previous grab, and each difference counts once. Frames 4, 4, 5,
    // 5, 6 give two changes and a pass; a grab that is no whole frame fails at once.
    while (changes < 2 && Clock::now() < deadline) {
        const auto image = x_.grab(window_, e2e::shown_left, e2e::shown_top, e2e::shown_width, e2e::shown_height);
        const int frame = image ? e2e::FrameSet::get().identify(*image) : -1;
        if (frame < 0) {
            report_.fail("the window shows no whole frame");
            return false;
        }
        if (first >= 0 && frame != first)
            ++changes;
        first = frame;
        std::this_thread::sleep_for(5ms);
    }
    if (changes < 2)
        report_.fail("the frames stood still after \"+\"");
    return changes >= 2;
}

void Run::check(Clock::time_point start)
{
    // A player that has ended throws, and main reports it as a failure; every other problem is
    // only counted in the report.
    ++report_.checks;
    if (player_.wait_for_end(0ms) != "still running")
        throw std::runtime_error("the player ended: " + player_.wait_for_end(0ms) + "\n" + player_.errors());
    alive_and_whole();
    const long rss = resident_kb(player_.pid());
    const auto elapsed = Clock::now() - start;
    report_.rss_max = std::max(report_.rss_max, rss);
    // rss_start is the first reading and rss_settled the first taken at or after settle_time_.
    // From then on every reading is held to the band: with 50000 kB settled, a reading of 51100 kB
    // is 1100 kB off and fails.
    if (report_.rss_start < 0)
        report_.rss_start = rss;
    if (report_.rss_settled < 0 && elapsed >= settle_time_)
        report_.rss_settled = rss;
    if (report_.rss_settled >= 0 && std::labs(rss - report_.rss_settled) > rss_band_kb)
        report_.fail("resident memory " + std::to_string(rss) + " kB left the band around " +
                     std::to_string(report_.rss_settled) + " kB");
    report_.rss_end = rss;
    const Counts& c = viewer_->counts();
    // One progress line per check, giving the elapsed seconds and the viewer's running counts; the
    // flush makes it show at once when stdout is a pipe or a file.
    std::printf("%4llds  rss %ld kB  moves %ld  keys %ld+%ld held  clicks %ld  drags %ld  focus %ld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()),
                rss, c.moves, c.taps, c.holds, c.clicks, c.drags, c.focus_changes);
    std::fflush(stdout);
}

void Run::finish()
{
    // The Escape goes out with no key or button held and the focus back on the player; the run
    // must then end with status 0 within 10 s.
    viewer_->settle();
    const auto pressed = Clock::now();
    viewer_->type(XK_Escape);
    const std::string end = player_.wait_for_end(10s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pressed);
    if (end != "exit status 0")
        report_.fail("Escape gave " + end + "\n" + player_.errors());
    std::printf("Escape: %s after %lld ms\n", end.c_str(), static_cast<long long>(took.count()));
}

int Run::go()
{
    // The viewer attaches only once a frame shows. It then acts about every 200 µs, plus the time
    // act() takes, until span_ has passed; a last check and the Escape follow.
    window_ = wait_for_window();
    viewer_.emplace(xvfb_.display(), window_);
    const auto start = Clock::now();
    auto next_check = start;
    while (Clock::now() - start < span_) {
        if (Clock::now() >= next_check) {
            check(start);
            next_check += check_every;
        }
        viewer_->act();
        std::this_thread::sleep_for(200us);
    }
    check(start);
    finish();
    std::printf("resident memory: start %ld kB, after %llds %ld kB, end %ld kB, highest %ld kB\n",
                report_.rss_start,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(settle_time_).count()),
                report_.rss_settled, report_.rss_end, report_.rss_max);
    std::printf("%d checks, %d failures\n", report_.checks, report_.failures);
    return report_.failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

} // namespace

} // namespace kavrel::flood

int main(int argc, char** argv)
{
    // atol gives 0 for text that is not a number. With 0 the loop never runs, so there is one
    // check and then the Escape.
    const long seconds = argc > 1 ? std::atol(argv[1]) : 600;
    try {
        kavrel::flood::Run run{std::chrono::seconds(seconds)};
        return run.go();
    } catch (const std::exception& error) {
        std::printf("FAIL: %s\n", error.what());
        return EXIT_FAILURE;
    }
}
