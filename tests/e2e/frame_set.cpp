/*
 * Decodes the 24 reference frames once, on first use, and matches a grab of the drawing area
 * against them. nearest picks a candidate on a sparse grid, then counts that frame's mismatches
 * over every pixel. identify accepts only an exact match. closest ranks the frames by mean channel
 * difference, for screens that cannot show the colours exactly.
 */
#include "frame_set.h"

#include <turbojpeg.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace kavrel::e2e {

namespace {

constexpr int frame_width = 512, frame_height = 384;
constexpr const char* frame_files[] = {KAVREL_FRAME_FILES};
// The frames are indexed 0 to 23 below, so exactly 24 files must be given.
static_assert(std::size(frame_files) == 24);

std::vector<unsigned char> read_file(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(std::string("cannot read ") + path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The same call and flags as the player's own decoder, into 0x00RRGGBB words.
std::vector<std::uint32_t> decode(const char* path)
{
    std::vector<unsigned char> file = read_file(path);
    std::vector<std::uint32_t> pixels(frame_width * frame_height);
    tjhandle decoder = tjInitDecompress();
    const int failed = tjDecompress2(decoder, file.data(), file.size(),
                                     reinterpret_cast<unsigned char*>(pixels.data()), frame_width,
                                     frame_width * 4, frame_height, TJPF_BGRX, TJFLAG_ACCURATEDCT);
    tjDestroy(decoder);
    if (failed)
        throw std::runtime_error(std::string("cannot decode ") + path);
    // The decoder fills the fourth byte for the unused X channel; masking it leaves 0x00RRGGBB, so
    // pixels compare equal to colours written as 0xRRGGBB.
    for (std::uint32_t& pixel : pixels)
        pixel &= 0xFFFFFF;
    return pixels;
}

} // namespace

FrameSet::FrameSet()
{
    for (std::size_t i = 0; i < frames_.size(); ++i)
        frames_[i] = decode(frame_files[i]);
}

const FrameSet& FrameSet::get()
{
    // A function-local static: the files are decoded once, on the first call. Tests call get()
    // before anything else, so a file that cannot be read or decoded fails there.
    static const FrameSet frames;
    return frames;
}

std::uint32_t FrameSet::pixel(int frame, int x, int y) const
{
    return frames_[static_cast<std::size_t>(frame)][static_cast<std::size_t>(y * frame_width + x)];
}

long FrameSet::mismatches(int frame, const Image& shown, int stride) const
{
    long count = 0;
    // Looks only at every `stride`-th row and column of the drawing area; with a stride of 7 that
    // is about 1 pixel in 49.
    for (int y = 0; y < shown_height; y += stride)
        for (int x = 0; x < shown_width; x += stride)
            count += shown.at(x, y) != pixel(frame, x, y);
    return count;
}

// A sparse grid picks the candidate; only that one is compared pixel for pixel.
FrameSet::Match FrameSet::nearest(const Image& shown) const
{
    constexpr int grid = 7;
    Match best{0, mismatches(0, shown, grid)};
    for (int frame = 1; frame < 24; ++frame) {
        const long count = mismatches(frame, shown, grid);
        if (count < best.mismatches)
            best = {frame, count};
    }
    // The count returned is the full one, so identify's test for zero is exact even where the grid
    // missed a difference.
    best.mismatches = mismatches(best.frame, shown, 1);
    return best;
}

double FrameSet::difference(const Image& shown, int frame, int stride) const
{
    return mean_difference([&](int x, int y) { return shown.at(x, y); },
                           [&](int x, int y) { return pixel(frame, x, y); }, stride);
}

FrameSet::Likeness FrameSet::closest(const Image& shown, int stride) const
{
    Likeness best{0, difference(shown, 0, stride)};
    for (int frame = 1; frame < 24; ++frame)
        if (const double d = difference(shown, frame, stride); d < best.difference)
            best = {frame, d};
    return best;
}

int FrameSet::identify(const Image& shown) const
{
    const Match match = nearest(shown);
    return match.mismatches == 0 ? match.frame : -1;
}

} // namespace kavrel::e2e
