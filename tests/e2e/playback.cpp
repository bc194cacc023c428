#include "playback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kavrel::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Between looks while waiting: the record, not the looks, says what happened, so
// there is no need to load the X server with more.
constexpr auto look_gap = 10ms;

bool has(const std::vector<int>& frames, int frame)
{
    return std::find(frames.begin(), frames.end(), frame) != frames.end();
}

} // namespace

double in_ms(RecordTime time) { return static_cast<double>(time.count()) / 1e6; }

std::string frame_list(const std::vector<int>& frames)
{
    std::ostringstream out;
    for (int frame : frames)
        out << frame << ' ';
    return out.str();
}

Playback::Playback(const PictureRecord& record, const ChildProcess& program, std::function<int()> identify,
                   std::chrono::milliseconds patience, RecordTime lag)
    : record_(record), program_(program), identify_(std::move(identify)), patience_(patience), lag_(lag)
{
}

int Playback::look() { return look(identify_); }

int Playback::look(const std::function<int()>& identify)
{
    const RecordTime from = record_.now();
    const int frame = identify();
    const RecordTime to = record_.now();
    if (frame < 0)
        return -1;
    if (has(record_.on_screen_between(from - lag_, to), frame))
        return frame;
    // The window may show a picture whose line is still to come: once the record has a
    // picture drawn after the look, it names everything the look could have seen.
    const auto deadline = Clock::now() + patience_;
    while (Clock::now() < deadline) {
        const std::vector<Shown> shown = record_.read();
        if (!shown.empty() && shown.back().real > to)
            break;
        std::this_thread::sleep_for(1ms);
    }
    const std::vector<int> there = record_.on_screen_between(from - lag_, to);
    if (!has(there, frame))
        ADD_FAILURE() << "the window showed frame " << frame << " while its record had on screen only: "
                      << frame_list(there);
    return frame;
}

void Playback::mark()
{
    mark_switches_ = program_.switches();
    mark_ = record_.now();
}

std::vector<Shown> Playback::since_mark() const
{
    std::vector<Shown> shown = record_.read();
    shown.erase(shown.begin(), std::find_if(shown.begin(), shown.end(),
                                            [this](const Shown& picture) { return picture.real > mark_; }));
    return shown;
}

std::vector<Shown> Playback::before_mark() const
{
    std::vector<Shown> shown = record_.read();
    shown.erase(std::find_if(shown.begin(), shown.end(), [this](const Shown& picture) { return picture.real > mark_; }),
                shown.end());
    return shown;
}

bool Playback::wait_for(const std::function<bool(const std::vector<Shown>&)>& done,
                        std::optional<std::chrono::milliseconds> longer)
{
    const auto deadline = Clock::now() + longer.value_or(patience_);
    for (;;) {
        look();
        if (done(since_mark()))
            return true;
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(look_gap);
    }
}

std::vector<Shown> Playback::watch(std::size_t count)
{
    std::vector<Shown> shown;
    if (!wait_for([&](const std::vector<Shown>& since) { return (shown = since).size() >= count; }))
        throw std::runtime_error("the record holds " + std::to_string(shown.size()) + " pictures after the mark, not " +
                                 std::to_string(count) + ": " + frames_of(shown));
    shown.resize(count);
    return shown;
}

// A program that still runs wakes within its pass, at the latest: so one that lies
// asleep through a longer span without a switch, and draws nothing new, stands still.
// It must have woken since the mark, to take what came; a program kept from a
// processor is not asleep, however long nothing happens.
int Playback::wait_until_still()
{
    const auto deadline = Clock::now() + patience_;
    for (;;) {
        look();
        const ChildProcess::Switches before = program_.switches();
        const std::size_t pictures = record_.read().size();
        if (before.voluntary > mark_switches_.voluntary && program_.asleep()) {
            std::this_thread::sleep_for(quiet_span);
            const std::vector<Shown> shown = record_.read();
            if (program_.asleep() && program_.switches() == before && shown.size() == pictures && !shown.empty()) {
                if (look() < 0)
                    ADD_FAILURE() << "the record stands on frame " << shown.back().frame << ", the window shows none";
                return shown.back().frame;
            }
        } else {
            std::this_thread::sleep_for(look_gap);
        }
        if (Clock::now() > deadline) {
            const std::vector<Shown> since = since_mark();
            throw std::runtime_error("the program never stood still; the last pictures of its record: " +
                                     frames_of(after_first(since, since.size() > 48 ? since.size() - 48 : 0)));
        }
    }
}

std::vector<Shown> after_first(const std::vector<Shown>& shown, std::size_t count)
{
    return {shown.begin() + static_cast<std::ptrdiff_t>(std::min(count, shown.size())), shown.end()};
}

RecordTime usual_gap(const std::vector<Shown>& shown)
{
    std::map<RecordTime, int> gaps;
    for (std::size_t i = 1; i < shown.size(); ++i)
        ++gaps[shown[i].model - shown[i - 1].model];
    if (gaps.empty())
        return {};
    return std::max_element(gaps.begin(), gaps.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
}

std::string pace_faults(const std::vector<Shown>& shown, RecordTime pass, int direction)
{
    std::ostringstream faults;
    const bool every_pass = pass >= refresh;
    int gaps = 0, slips = 0;
    for (std::size_t i = 1; i < shown.size(); ++i, ++gaps) {
        const Shown &before = shown[i - 1], &picture = shown[i];
        const RecordTime gap = picture.model - before.model;
        const int moved = (((picture.frame - before.frame) * direction) % 24 + 24) % 24; // 0 to 23 frames on
        bool kept = false, slipped = false;
        if (every_pass) {
            kept = moved == 1 && gap == pass;
            // The model slipped on at the wake-up this picture came after.
            slipped = moved == 1 && gap > pass && picture.real - picture.model >= most_made_up;
        } else {
            const double passes = static_cast<double>(gap.count()) / static_cast<double>(pass.count());
            kept = std::fabs(std::remainder(moved - passes, 24.0)) <= 1.0;
            // The wake-up for this picture came that much after the refresh it waited for.
            slipped = gap >= refresh + most_made_up;
        }
        if (kept)
            continue;
        if (slipped) {
            ++slips;
            continue;
        }
        faults << "frame " << before.frame << " to " << picture.frame << " in " << in_ms(gap) << " ms of model time; ";
    }
    if (2 * slips > gaps)
        faults << slips << " of " << gaps << " gaps slipped behind late wake-ups; ";
    return faults.str();
}

std::string refresh_faults(const std::vector<Shown>& shown)
{
    std::ostringstream faults;
    for (std::size_t i = 1; i < shown.size(); ++i)
        if (shown[i].model - shown[i - 1].model < refresh)
            faults << "frame " << shown[i].frame << " " << in_ms(shown[i].model - shown[i - 1].model) << " ms after the one before; ";
    return faults.str();
}

} // namespace kavrel::e2e
