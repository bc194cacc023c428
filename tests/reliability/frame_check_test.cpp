// The build's frame check: it passes the real frames and refuses, naming the file, a
// set in which one frame does not decode to a 512 x 384 colour picture.
#include "launch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace kavrel::reliability {
namespace {

using Bytes = std::vector<unsigned char>;

// The build's list of frame paths; the tests below replace index 7, so it must hold at least
// eight.
const std::vector<std::string> frame_paths{KAVREL_FRAME_FILES};

Bytes read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes; a file that cannot be opened gives none.
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string write(const std::string& name, const Bytes& bytes)
{
    // testing::TempDir() ends with a path separator, so the name is appended directly.
    const std::string path = testing::TempDir() + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

// A mid-grey picture of the given size, in colour or as one grey component.
Bytes jpeg(int width, int height, bool colour)
{
    // Three bytes a pixel for the RGB input, all 128. In the grey case TJSAMP_GRAY makes the
    // encoder keep a single component.
    const std::vector<unsigned char> pixels(static_cast<std::size_t>(width * height * 3), 128);
    tjhandle encoder = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int failed = tjCompress2(encoder, pixels.data(), width, 0, height, TJPF_RGB, &out, &size,
                                   colour ? TJSAMP_420 : TJSAMP_GRAY, 75, 0);
    tjDestroy(encoder);
    if (failed)
        throw std::runtime_error("cannot encode a test picture");
    Bytes bytes(out, out + size);
    tjFree(out);
    return bytes;
}

std::string run_check(const std::vector<std::string>& paths, std::string& errors)
{
    // Runs without a display. A check still going after 30 s yields "still running", which fails
    // the comparison with either status.
    Launch check(KAVREL_FRAMECHECK, std::nullopt, paths);
    const std::string end = check.wait_for_end(std::chrono::seconds(30));
    errors = check.errors();
    return end;
}

TEST(FrameCheck, PassesTheFrames)
{
    std::string errors;
    EXPECT_EQ(run_check(frame_paths, errors), "exit status 0") << errors;
}

TEST(FrameCheck, RefusesABadFrameNamingIt)
{
    const Bytes frame = read(frame_paths[7]);
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    };
    // Only frame 7 is swapped, so the other frames still pass and the error must name that path.
    // The two cases with an empty reason match any text, so for them only the leading path is
    // checked.
    const Case cases[] = {
        {"cut_short.jpg", Bytes(frame.begin(), frame.begin() + 6000), ""},
        {"not_a_jpeg.jpg", Bytes(frame.size(), 'x'), ""},
        {"grey.jpg", jpeg(512, 384, false), "not a colour picture"},
        {"wrong_size.jpg", jpeg(640, 480, true), "not 512 x 384 but 640 x 480"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> paths = frame_paths;
        paths[7] = write(c.name, c.bytes);
        std::string errors;
        EXPECT_EQ(run_check(paths, errors), "exit status 1") << c.name;
        EXPECT_THAT(errors, testing::StartsWith("framecheck: " + paths[7] + ": ")) << c.name;
        EXPECT_THAT(errors, testing::HasSubstr(c.reason)) << c.name;
    }
}

} // namespace
} // namespace kavrel::reliability
