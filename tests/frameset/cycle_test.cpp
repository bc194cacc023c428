// The decoded frames make one closed turn: neighbours look alike, the step from the
// last frame to the first is like any other, and each picture is the assembly on black.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "frame_files.h"

namespace {

class FrameCycle : public testing::Test {
protected:
    static void SetUpTestSuite() {
        for (int i = 0; i < frame_count; ++i) pixels_.push_back(decode_frame(i));
    }

    void SetUp() override {
        for (int i = 0; i < frame_count; ++i)
            ASSERT_EQ(pixels_[static_cast<std::size_t>(i)].size(), std::size_t{frame_width} * frame_height * 3)
                << frame_name(i) << " does not decode to 512 x 384 RGB";
    }

    static const Bytes& frame(int i) { return pixels_[static_cast<std::size_t>((i % frame_count + frame_count) % frame_count)]; }

    // Mean absolute difference per channel between two frames of the cycle.
    static double difference(int a, int b) {
        const Bytes &p = frame(a), &q = frame(b);
        long sum = 0;
        for (std::size_t i = 0; i < p.size(); ++i) sum += std::abs(p[i] - q[i]);
        return static_cast<double>(sum) / static_cast<double>(p.size());
    }

    static inline std::vector<Bytes> pixels_;
};

TEST_F(FrameCycle, WrapFromLastToFirstIsAnOrdinaryStep) {
    std::vector<double> steps;
    for (int i = 0; i + 1 < frame_count; ++i) steps.push_back(difference(i, i + 1));
    const auto [smallest, largest] = std::minmax_element(steps.begin(), steps.end());
    const double wrap = difference(frame_count - 1, 0);
    EXPECT_GE(wrap, *smallest) << "frame23 -> frame00 is smaller than any other step";
    EXPECT_LE(wrap, *largest) << "frame23 -> frame00 is larger than any other step";
}

// Frames in their places of the turn: a neighbour is nearer than the frame two steps on.
// One place may break the rule where the view hardly changes; two neighbours swapped
// break it in two places.
TEST_F(FrameCycle, NeighboursAreNearerThanFramesTwoStepsApart) {
    int kept = 0;
    std::string broken;
    for (int i = 0; i < frame_count; ++i) {
        const double two_steps = difference(i, i + 2);
        if (difference(i, i + 1) < two_steps && difference(i + 1, i + 2) < two_steps)
            ++kept;
        else
            broken += " " + frame_name(i);
    }
    EXPECT_GE(kept, frame_count - 1) << "out of place around:" << broken;
}

TEST_F(FrameCycle, CornersAreBlackBackground) {
    constexpr int patch = 12;
    const int corners[4][2] = {{0, 0}, {frame_width - patch, 0}, {0, frame_height - patch},
                               {frame_width - patch, frame_height - patch}};
    for (int i = 0; i < frame_count; ++i) {
        for (const auto& corner : corners) {
            int brightest = 0;
            for (int y = corner[1]; y < corner[1] + patch; ++y)
                for (int x = corner[0]; x < corner[0] + patch; ++x)
                    for (int c = 0; c < 3; ++c)
                        brightest = std::max<int>(brightest, frame(i)[(std::size_t(y) * frame_width + std::size_t(x)) * 3 + std::size_t(c)]);
            EXPECT_LE(brightest, 12) << frame_name(i) << " corner at " << corner[0] << "," << corner[1];
        }
    }
}

// The assembly neither vanishes nor fills the frame: it covers a fair share of it.
TEST_F(FrameCycle, AssemblyCoversASensibleShare) {
    for (int i = 0; i < frame_count; ++i) {
        const Bytes& p = frame(i);
        std::size_t lit = 0;
        for (std::size_t px = 0; px < p.size(); px += 3)
            if (std::max({p[px], p[px + 1], p[px + 2]}) > 32) ++lit;
        const double share = static_cast<double>(lit) / (frame_width * frame_height);
        EXPECT_GT(share, 0.2) << frame_name(i);
        EXPECT_LT(share, 0.8) << frame_name(i);
    }
}

}  // namespace
