#include "picture_record.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <time.h>

namespace kavrel::e2e {

RecordTime monotonic_now()
{
    timespec reading;
    clock_gettime(CLOCK_MONOTONIC, &reading);
    return RecordTime(reading.tv_sec * 1000000000LL + reading.tv_nsec);
}

PictureRecord::PictureRecord(std::string path) : path_(std::move(path))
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
        std::istringstream fields(line);
        long long frame = -1, model = 0, real = 0;
        if (!(fields >> frame >> model >> real) || frame < 0 || frame > 23)
            throw std::runtime_error("a line of the record of pictures is not FRAME MODEL REAL: \"" + line + "\"");
        shown.push_back({static_cast<int>(frame), RecordTime(model), RecordTime(real)});
    }
    return shown;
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

std::string frames_of(const std::vector<Shown>& shown)
{
    std::ostringstream out;
    for (const Shown& picture : shown)
        out << picture.frame << ' ';
    return out.str();
}

} // namespace kavrel::e2e
