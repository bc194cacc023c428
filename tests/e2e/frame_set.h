// The 24 frames decoded exactly as the player decodes them, and the recogniser that
// tells which of them the window shows.
#pragma once

#include "x_session.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace kavrel::e2e {

// The part of a frame the window shows: columns 0-507 and rows 0-381, drawn at the
// client point (2, 2). The 4 rightmost columns and 2 bottom rows lie outside.
inline constexpr int shown_left = 2, shown_top = 2, shown_width = 508, shown_height = 382;

// The signed step from one frame to another around the cycle, -11 to 12.
inline int frame_step(int from, int to) { return (to - from + 24 + 11) % 24 - 11; }

// The mean difference per colour channel between two pictures of the shown part, each
// a function (x, y) -> 0xRRGGBB, over every `stride`th pixel both ways.
template <typename Left, typename Right> double mean_difference(Left left, Right right, int stride)
{
    long sum = 0, count = 0;
    for (int y = 0; y < shown_height; y += stride)
        for (int x = 0; x < shown_width; x += stride, count += 3)
            for (int shift = 0; shift < 24; shift += 8)
                sum += std::abs(static_cast<int>((left(x, y) >> shift) & 0xFF) -
                                static_cast<int>((right(x, y) >> shift) & 0xFF));
    return static_cast<double>(sum) / static_cast<double>(count);
}

class FrameSet {
public:
    static const FrameSet& get(); // decoded once, on first use

    struct Match {
        int frame;       // the nearest frame
        long mismatches; // pixels of the shown part that differ from it
    };
    // Compares a grab of the shown part (shown_width x shown_height) with every frame.
    Match nearest(const Image& shown) const;

    // The frame that `shown` equals pixel for pixel, or -1.
    int identify(const Image& shown) const;

    // The mean difference per colour channel between `shown` and a frame.
    double difference(const Image& shown, int frame, int stride) const;

    struct Likeness {
        int frame;         // the closest frame
        double difference; // its mean difference per colour channel
    };
    // The frame closest to a grab of the shown part in mean difference, over every
    // `stride`th pixel both ways: for screens and decoders that show a frame a little off.
    Likeness closest(const Image& shown, int stride) const;

    std::uint32_t pixel(int frame, int x, int y) const; // 0xRRGGBB

private:
    FrameSet();
    long mismatches(int frame, const Image& shown, int stride) const;

    std::array<std::vector<std::uint32_t>, 24> frames_;
};

} // namespace kavrel::e2e
