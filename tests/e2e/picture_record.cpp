#include "picture_record.h"

#include "frame_set.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <time.h>

namespace kavrel::e2e {

namespace {

RecordTime read_clock(clockid_t clock)
{
    timespec reading;
    clock_gettime(clock, &reading);
    return RecordTime(reading.tv_sec * 1000000000LL + reading.tv_nsec);
}

// The monotonic clock less the wall clock, from the closest of a few readings of the
// monotonic clock on either side of the wall clock.
RecordTime monotonic_less_wall()
{
    RecordTime best{}, spread = RecordTime::max();
    for (int reading = 0; reading < 5; ++reading) {
        const RecordTime before = monotonic_now(), wall = read_clock(CLOCK_REALTIME), after = monotonic_now();
        if (after - before < spread)
            spread = after - before, best = before + (after - before) / 2 - wall;
    }
    return best;
}

} // namespace

RecordTime monotonic_now() { return read_clock(CLOCK_MONOTONIC); }

PictureRecord::PictureRecord(std::string path, RecordClock clock) : path_(std::move(path)), clock_(clock)
{
    std::remove(path_.c_str());
}

std::vector<Shown> PictureRecord::read() const
{
    std::ifstream in(path_);
    std::vector<Shown> shown;
    std::string line;
    // A line the player is still writing has no newline yet: getline hands it over at
    // the end of the file, marked by eof, and it is left for the next read.
    while (std::getline(in, line) && !in.eof()) {
        if (line.rfind("clock ", 0) == 0 && shown.empty())
            continue; // the Windows program's first line, read by now()
        std::istringstream fields(line);
        long long frame = -1, model = 0, real = 0;
        if (!(fields >> frame >> model >> real) || frame < 0 || frame > 23)
            throw std::runtime_error("a line of the record of pictures is not FRAME MODEL REAL: \"" + line + "\"");
        shown.push_back({static_cast<int>(frame), RecordTime(model), RecordTime(real)});
    }
    return shown;
}

// The clock line's counter and wall-clock times were read together, as the test reads
// its monotonic and wall clocks together here: the wall clock relates the two.
RecordTime PictureRecord::now() const
{
    if (clock_ == RecordClock::monotonic)
        return monotonic_now();
    if (!ahead_) {
        std::ifstream in(path_);
        std::string line;
        std::getline(in, line);
        std::istringstream fields(line);
        std::string word;
        long long counter = 0, wall = 0;
        if (in.eof() || !(fields >> word >> counter >> wall) || word != "clock")
            throw std::runtime_error("the record of pictures has no clock line: \"" + line + "\"");
        ahead_ = RecordTime(counter - wall) - monotonic_less_wall();
    }
    return monotonic_now() + *ahead_;
}

std::vector<int> PictureRecord::on_screen_between(RecordTime from, RecordTime to) const
{
    const std::vector<Shown> shown = read();
    std::vector<int> frames;
    std::size_t i = 0;
    while (i < shown.size() && shown[i].real <= from)
        ++i;
    if (i > 0)
        frames.push_back(shown[i - 1].frame);
    for (; i < shown.size() && shown[i].real <= to; ++i)
        frames.push_back(shown[i].frame);
    if (i < shown.size())
        frames.push_back(shown[i].frame);
    return frames;
}

std::vector<Shown> PictureRecord::wait_for(std::size_t count, std::chrono::milliseconds patience) const
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        std::vector<Shown> shown = read();
        if (shown.size() >= count)
            return shown;
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the record of pictures holds " + std::to_string(shown.size()) + " pictures, not " +
                                     std::to_string(count) + ": " + frames_of(shown));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::vector<int> steps_of(const std::vector<Shown>& shown)
{
    std::vector<int> steps;
    for (std::size_t i = 1; i < shown.size(); ++i)
        steps.push_back(frame_step(shown[i - 1].frame, shown[i].frame));
    return steps;
}

std::string frames_of(const std::vector<Shown>& shown)
{
    std::ostringstream out;
    for (const Shown& picture : shown)
        out << picture.frame << ' ';
    return out.str();
}

} // namespace kavrel::e2e
