/*
 * Judges the player's picture record for the end-to-end tests. `since` takes the pictures from the
 * one before index `from`, so that the first new step has the picture it starts from. `judge`
 * rereads the record every 5 ms, applies a verdict to the steps between those pictures, and stops
 * once the verdict is settled or `record_patience` runs out. `command_run` and `steady_run`
 * describe the shape of a run as such verdicts. `wait_until_stopped` waits for the record to go
 * quiet, and the pace helpers turn gaps in model time into frames a second.
 */
#include "record_checks.h"

#include "frame_set.h"

#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kavrel::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// The pictures from the one before the first `from` on, as the record holds them now.
std::vector<Shown> since(const PictureRecord& record, std::size_t from)
{
    std::vector<Shown> shown = record.read();
    // With `from` 3 the result starts at index 2; with `from` 0 it starts at the first picture,
    // since there is none before it.
    const std::size_t start = from > 0 ? from - 1 : 0;
    if (shown.size() <= start)
        return {};
    return {shown.begin() + static_cast<std::ptrdiff_t>(start), shown.end()};
}

std::string described(const std::vector<Shown>& pictures)
{
    std::ostringstream out;
    out << "frames " << frames_of(pictures) << "(steps";
    for (int step : steps_of(pictures))
        out << ' ' << step;
    out << "; ms apart in model time " << intervals_of(pictures) << ")";
    return out.str();
}

// Reads the record until `verdict` of the pictures since `from` is settled: "" once
// they show what it wants, a fault once they cannot, "wait" while more must come.
template <typename Verdict> std::string judge(const PictureRecord& record, std::size_t from, Verdict verdict)
{
    const auto deadline = Clock::now() + record_patience;
    for (;;) {
        const std::vector<Shown> pictures = since(record, from);
        const std::string found = verdict(steps_of(pictures));
        // "wait" is reserved, so a verdict cannot report it as a fault. "" goes back as it is, and
        // any other text gets the pictures' description appended.
        if (found != "wait")
            return found.empty() ? found : found + ": " + described(pictures);
        // The deadline is checked after the verdict, so a record that has just become complete is
        // judged rather than reported as short.
        if (Clock::now() > deadline)
            return "the record stopped short: " + described(pictures);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

std::vector<Shown> pictures_after(const PictureRecord& record, std::size_t from, std::size_t count)
{
    record.wait_for(from + count, std::chrono::duration_cast<std::chrono::milliseconds>(record_patience));
    return since(record, from);
}

std::vector<Shown> settled_pictures(const PictureRecord& record, std::size_t from, std::size_t settle, std::size_t count)
{
    std::vector<Shown> pictures = pictures_after(record, from, settle + count);
    // This keeps the newest count + 1 pictures, which is `count` steps. With `settle` 2 and
    // `count` 8, at least 11 pictures come back from `from` - 1 on, and the last 9 stay. If more
    // have arrived, the settle steps slide later.
    pictures.erase(pictures.begin(), pictures.end() - static_cast<std::ptrdiff_t>(count + 1));
    return pictures;
}

std::string command_run(const PictureRecord& record, std::size_t from, int before, int direction, int checked)
{
    return judge(record, from, [&](const std::vector<int>& steps) -> std::string {
        std::size_t i = 0;
        // Steps equal to `before` are passes of the old run before the command took effect;
        // `before` 0 skips none. With `before` +1 and `direction` -1, the steps 1 1 -2 -1 -1 pass.
        while (before != 0 && i < steps.size() && steps[i] == before)
            ++i;
        if (i == steps.size())
            return "wait";
        if (steps[i] != 2 * direction)
            return "the command's pass did not move two frames " + std::string(direction > 0 ? "forward" : "back");
        for (std::size_t j = i + 1; j < steps.size(); ++j)
            if (steps[j] != direction)
                return std::string("no single steps ") + (direction > 0 ? "forward" : "back") + " after the command";
        // Beyond the double step, `checked` single steps must have come before the run is
        // accepted.
        return steps.size() >= i + 1 + static_cast<std::size_t>(checked) ? "" : "wait";
    });
}

std::string steady_run(const PictureRecord& record, std::size_t from, int direction, std::size_t settle, int checked)
{
    return judge(record, from, [&](const std::vector<int>& steps) -> std::string {
        // The first `settle` steps may still belong to the old pace and are not judged.
        for (std::size_t j = settle; j < steps.size(); ++j)
            if (steps[j] != direction)
                return std::string("not single steps ") + (direction > 0 ? "forward" : "back");
        return steps.size() >= settle + static_cast<std::size_t>(checked) ? "" : "wait";
    });
}

std::vector<Shown> wait_until_stopped(const PictureRecord& record, std::chrono::milliseconds still)
{
    const auto deadline = Clock::now() + record_patience;
    std::vector<Shown> shown = record.read();
    auto since_change = Clock::now();
    // This returns once no new picture has come for `still`; each arrival restarts that span. It
    // throws after `record_patience` in all.
    while (Clock::now() - since_change < still) {
        if (Clock::now() > deadline)
            throw std::runtime_error("the player kept setting pictures: " + frames_of(shown));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<Shown> now = record.read();
        if (now.size() != shown.size())
            shown = std::move(now), since_change = Clock::now();
    }
    return shown;
}

double frames_per_model_second(const std::vector<Shown>& pictures)
{
    if (pictures.size() < 2)
        return 0;
    int moved = 0;
    for (int step : steps_of(pictures))
        moved += step;
    return moved / std::chrono::duration<double>(pictures.back().model - pictures.front().model).count();
}

double median_frames_per_second(const std::vector<Shown>& pictures)
{
    std::vector<double> per_frame;
    const std::vector<int> steps = steps_of(pictures);
    for (std::size_t i = 0; i < steps.size(); ++i)
        if (steps[i] != 0)
            per_frame.push_back(std::chrono::duration<double>(pictures[i + 1].model - pictures[i].model).count() /
                                std::abs(steps[i]));
    if (per_frame.empty())
        return 0;
    // The element at size / 2 is the median, the upper one for even counts. Its reciprocal is
    // frames a second, so 0.125 s gives 8.
    std::nth_element(per_frame.begin(), per_frame.begin() + static_cast<std::ptrdiff_t>(per_frame.size() / 2), per_frame.end());
    return 1 / per_frame[per_frame.size() / 2];
}

std::string intervals_of(const std::vector<Shown>& pictures)
{
    std::ostringstream out;
    out << std::fixed << std::setprecision(3);
    for (std::size_t i = 1; i < pictures.size(); ++i)
        out << std::chrono::duration<double, std::milli>(pictures[i].model - pictures[i - 1].model).count() << ' ';
    return out.str();
}

} // namespace kavrel::e2e
