// Every committed frame is a JPEG file of one make: the segments, tables and sizes
// below are worked out here from the standard's example tables, not asked of an encoder.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <algorithm>
#include <string>
#include <vector>

#include "frame_files.h"

namespace {

struct Segment {
    std::uint8_t marker;
    Bytes payload;  // without the marker and the length field
};

constexpr std::uint8_t SOI = 0xD8, APP0 = 0xE0, DQT = 0xDB, SOF0 = 0xC0, DHT = 0xC4, SOS = 0xDA, EOI = 0xD9;

// The markers in file order. The coded data after SOS is skipped up to the next
// marker, which must be EOI as the file's last two bytes; anything else ends the list
// with a marker 0 so the order check fails.
std::vector<Segment> segments(const Bytes& f) {
    std::vector<Segment> out;
    if (f.size() < 4 || f[0] != 0xFF || f[1] != SOI) return out;
    out.push_back({SOI, {}});
    std::size_t at = 2;
    while (at + 4 <= f.size() && f[at] == 0xFF) {
        const std::uint8_t marker = f[at + 1];
        const std::size_t length = std::size_t{f[at + 2]} << 8 | f[at + 3];
        if (length < 2 || at + 2 + length > f.size()) break;
        out.push_back({marker, Bytes(f.begin() + static_cast<long>(at + 4), f.begin() + static_cast<long>(at + 2 + length))});
        at += 2 + length;
        if (marker != SOS) continue;
        while (at + 1 < f.size() && !(f[at] == 0xFF && f[at + 1] != 0x00)) ++at;  // stuffed 0xFF 0x00 is data
        const bool eoi_last = at + 2 == f.size() && f[at + 1] == EOI;
        out.push_back({eoi_last ? EOI : std::uint8_t{0}, {}});
        return out;
    }
    out.push_back({0, {}});
    return out;
}

// ITU-T T.81 Annex K example quantisation tables, in natural (row by row) order.
constexpr std::array<int, 64> luminance_base = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> chrominance_base = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// DQT stores the 64 values in zigzag order; entry i is this natural position.
constexpr std::array<int, 64> zigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The IJG quality scaling: quality 75 scales by 200 - 2 * 75 = 50 percent, rounded, kept in 1..255.
Bytes quality_75_zigzag(const std::array<int, 64>& base) {
    Bytes out;
    for (int position : zigzag) {
        const int q = (base[static_cast<std::size_t>(position)] * 50 + 50) / 100;
        out.push_back(static_cast<std::uint8_t>(std::clamp(q, 1, 255)));
    }
    return out;
}

// ITU-T T.81 Annex K typical Huffman tables: code counts per length 1..16, then the values.
struct HuffmanTable {
    const char* name;
    std::uint8_t class_and_id;  // class 0 DC / 1 AC in the high nibble, table id in the low
    std::array<std::uint8_t, 16> counts;
    std::vector<std::uint8_t> values;
};

const std::vector<HuffmanTable> huffman_tables = {
    {"DC luminance", 0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {"AC luminance", 0x10, {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
     {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
      0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
      0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
      0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
      0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
      0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
      0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
      0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
      0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}},
    {"DC chrominance", 0x01, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {"AC chrominance", 0x11, {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
     {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
      0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
      0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
      0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
      0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
      0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
      0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
      0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
      0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}},
};

Bytes dht_payload(const HuffmanTable& table) {
    Bytes out{table.class_and_id};
    out.insert(out.end(), table.counts.begin(), table.counts.end());
    out.insert(out.end(), table.values.begin(), table.values.end());
    return out;
}

// All 24 files, parsed once for every test.
class FrameFormat : public testing::Test {
protected:
    struct Frame {
        std::string name;
        Bytes bytes;
        std::vector<Segment> segments;
    };

    static void SetUpTestSuite() {
        for (int i = 0; i < frame_count; ++i) {
            Bytes bytes = read_frame_file(i);
            frames_.push_back({frame_name(i), bytes, segments(bytes)});
        }
    }

    // The payload of the n-th segment with this marker, or empty.
    static Bytes nth(const Frame& frame, std::uint8_t marker, int n = 0) {
        for (const Segment& s : frame.segments)
            if (s.marker == marker && n-- == 0) return s.payload;
        return {};
    }

    static inline std::vector<Frame> frames_;
};

TEST_F(FrameFormat, SegmentsInOrderAndNothingElse) {
    const std::vector<std::uint8_t> expected = {SOI, APP0, DQT, DQT, SOF0, DHT, DHT, DHT, DHT, SOS, EOI};
    for (const Frame& f : frames_) {
        std::vector<std::uint8_t> markers;
        for (const Segment& s : f.segments) markers.push_back(s.marker);
        EXPECT_EQ(markers, expected) << f.name;
    }
}

TEST_F(FrameFormat, Jfif101AtNinetySixDotsPerInchWithoutThumbnail) {
    const Bytes expected = {'J', 'F', 'I', 'F', 0, 1, 1, 1, 0, 96, 0, 96, 0, 0};
    for (const Frame& f : frames_) EXPECT_EQ(nth(f, APP0), expected) << f.name;
}

TEST_F(FrameFormat, QuantisationTablesAreAnnexKAtQuality75) {
    Bytes luminance{0x00}, chrominance{0x01};  // 8-bit precision, table ids 0 and 1
    for (std::uint8_t q : quality_75_zigzag(luminance_base)) luminance.push_back(q);
    for (std::uint8_t q : quality_75_zigzag(chrominance_base)) chrominance.push_back(q);
    for (const Frame& f : frames_) {
        EXPECT_EQ(nth(f, DQT, 0), luminance) << f.name << ": DQT table 0";
        EXPECT_EQ(nth(f, DQT, 1), chrominance) << f.name << ": DQT table 1";
    }
}

TEST_F(FrameFormat, BaselineEightBit512By384With420Sampling) {
    const Bytes expected = {8,    0x01, 0x80, 0x02, 0x00, 3,  // precision, height 384, width 512, 3 components
                            1,    0x22, 0,                    // Y: 2x2, table 0
                            2,    0x11, 1,                    // Cb: 1x1, table 1
                            3,    0x11, 1};                   // Cr: 1x1, table 1
    for (const Frame& f : frames_) EXPECT_EQ(nth(f, SOF0), expected) << f.name;
}

TEST_F(FrameFormat, HuffmanTablesAreAnnexKTypical) {
    for (const Frame& f : frames_)
        for (std::size_t i = 0; i < huffman_tables.size(); ++i)
            EXPECT_EQ(nth(f, DHT, static_cast<int>(i)), dht_payload(huffman_tables[i]))
                << f.name << ": DHT " << i << " should be " << huffman_tables[i].name;
}

TEST_F(FrameFormat, OneInterleavedScanOverAllComponents) {
    const Bytes expected = {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0};  // Y DC/AC 0, Cb and Cr DC/AC 1
    for (const Frame& f : frames_) EXPECT_EQ(nth(f, SOS), expected) << f.name;
}

TEST_F(FrameFormat, FileSizesWithinBounds) {
    std::size_t total = 0;
    for (const Frame& f : frames_) {
        EXPECT_GE(f.bytes.size(), 12000u) << f.name;
        EXPECT_LE(f.bytes.size(), 21000u) << f.name;
        total += f.bytes.size();
    }
    EXPECT_GE(total, 413386u * 9 / 10) << "all 24 together";
    EXPECT_LE(total, 413386u * 11 / 10) << "all 24 together";
}

}  // namespace
