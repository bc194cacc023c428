// Decoding the 24 embedded frames into pictures, against the floor of the bare
// decoder writing the same files into one plain buffer. Goal: within 1.5 times it.
#include "frame_files.h"
#include "picture.h"

#include "figures.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The least any decode of these files can cost: same decoder, same output format and
// DCT, no pictures to allocate, fill or free.
class RawDecoder {
public:
    RawDecoder() : decoder_(tjInitDecompress()), buffer_(512 * 384 * 4)
    {
        if (!decoder_)
            throw std::runtime_error("cannot start the JPEG decoder");
    }
    ~RawDecoder() { tjDestroy(decoder_); }
    RawDecoder(const RawDecoder&) = delete;
    RawDecoder& operator=(const RawDecoder&) = delete;

    void decode_all()
    {
        for (const auto file : kavrel::frame_files()) {
            if (tjDecompress2(decoder_, file.data(), static_cast<unsigned long>(file.size()),
                              buffer_.data(), 512, 512 * 4, 384, TJPF_BGRX, TJFLAG_ACCURATEDCT) != 0)
                throw std::runtime_error(tjGetErrorStr2(decoder_));
        }
        benchmark::DoNotOptimize(buffer_.data());
    }

private:
    tjhandle decoder_;
    std::vector<unsigned char> buffer_;
};

// Both decodes run in every iteration, one after the other, so a busy moment of the
// machine falls on both alike; the reported time is ours.
void decode_frames_against_raw_decode(benchmark::State& state)
{
    RawDecoder raw;
    double ours_total = 0, floor_total = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        raw.decode_all();
        const double floor = seconds_since(start);

        start = Clock::now();
        auto pictures = kavrel::decode_frames(kavrel::frame_files(), SDL_PIXELFORMAT_RGB888);
        benchmark::DoNotOptimize(pictures);
        pictures = {};
        const double ours = seconds_since(start);

        state.SetIterationTime(ours);
        ours_total += ours;
        floor_total += floor;
    }
    bench::report_against_floor(state, ours_total, floor_total, "ms", 1.5);
}

} // namespace

BENCHMARK(decode_frames_against_raw_decode)->UseManualTime()->Unit(benchmark::kMillisecond);
