// Decoding with TurboJPEG, and cropping and scaling with integer arithmetic only, so
// the same frame gives the same icon bytes on any machine.
#include "image.h"

#include <turbojpeg.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace {

// The frames are rendered on pure black; JPEG noise lifts it a little.
constexpr int background_level = 24;
// Eight samples a side give each icon pixel a grid of 64, whatever the ratio of the square to the
// icon size.
constexpr int samples = 8; // per pixel and axis, for scaling up or down alike

// A pixel counts as background when all three channels lie below the threshold.
bool is_background(const Rgba& p) { return std::max({p.r, p.g, p.b}) < background_level; }

// The deleter lets the unique_ptr below call tjDestroy on the decoder when it leaves scope, on
// each throw included.
struct DecoderCloser {
    void operator()(void* decoder) const { tjDestroy(decoder); }
};

} // namespace

Image read_jpeg(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> file{std::istreambuf_iterator<char>(in), {}};
    // A file that fails to open leaves the stream failed without end-of-file, so only that case
    // throws here.
    if (!in && !in.eof())
        throw std::runtime_error(path + ": cannot read");

    std::unique_ptr<void, DecoderCloser> decoder(tjInitDecompress());
    Image image;
    int subsampling = 0, colorspace = 0;
    // The header gives the width and height, which must be known before the pixel buffer is sized.
    if (!decoder || tjDecompressHeader3(decoder.get(), file.data(), file.size(), &image.width,
                                        &image.height, &subsampling, &colorspace) != 0)
        throw std::runtime_error(path + ": " + tjGetErrorStr2(decoder.get()));
    // One Rgba of four bytes per pixel matches TJPF_RGBA; the pitch of 0 asks TurboJPEG for rows
    // of width * 4 bytes.
    image.pixels.resize(static_cast<std::size_t>(image.width * image.height));
    if (tjDecompress2(decoder.get(), file.data(), file.size(),
                      reinterpret_cast<unsigned char*>(image.pixels.data()), image.width, 0, image.height,
                      TJPF_RGBA, TJFLAG_ACCURATEDCT) != 0)
        throw std::runtime_error(path + ": " + tjGetErrorStr2(decoder.get()));
    return image;
}

Square find_assembly(const Image& frame)
{
    // The box starts empty, with left past right, so the first assembly pixel found sets all four
    // sides.
    int left = frame.width, top = frame.height, right = -1, bottom = -1;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            if (!is_background(frame.at(x, y))) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    // right is still -1 only when no pixel passed the test.
    if (right < 0)
        throw std::runtime_error("the frame is all background");
    const int size = std::max(right - left, bottom - top) + 1;
    // The longer side sets the square, centred on the box: a box from x 10 to 29 and y 5 to 14
    // gives size 20 at (10, 0).
    return {(left + right + 1 - size) / 2, (top + bottom + 1 - size) / 2, size};
}

Image scale(const Image& frame, Square area, int size)
{
    Image icon{size, size, std::vector<Rgba>(static_cast<std::size_t>(size * size))};
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            int r = 0, g = 0, b = 0, covered = 0;
            for (int sy = 0; sy < samples; ++sy)
                for (int sx = 0; sx < samples; ++sx) {
                    // The sample's centre, in frame pixels: (x + (sx + 0.5) / samples) * area / size.
                    const int fx = area.x + ((x * samples + sx) * 2 + 1) * area.size / (2 * samples * size);
                    const int fy = area.y + ((y * samples + sy) * 2 + 1) * area.size / (2 * samples * size);
                    if (fx < 0 || fy < 0 || fx >= frame.width || fy >= frame.height)
                        continue; // the square may reach past the frame's edge
                    const Rgba& p = frame.at(fx, fy);
                    if (is_background(p))
                        continue;
                    r += p.r, g += p.g, b += p.b, ++covered;
                }
            if (covered == 0)
                continue; // transparent black
            // Rounded to the nearest: half the divisor is added before dividing.
            auto mean = [covered](int sum) { return static_cast<std::uint8_t>((sum + covered / 2) / covered); };
            // Alpha is the covered share of 64 samples: 64 gives 255, 32 gives 128.
            icon.at(x, y) = {mean(r), mean(g), mean(b),
                             static_cast<std::uint8_t>((covered * 255 + samples * samples / 2) / (samples * samples))};
        }
    return icon;
}

Image on_face(const Image& icon, int size, Rgba face)
{
    Image picture{size, size, std::vector<Rgba>(static_cast<std::size_t>(size * size), face)};
    // The icon must be no larger than `size`, or the writes below fall outside the picture.
    const int left = (size - icon.width) / 2, top = (size - icon.height) / 2;
    for (int y = 0; y < icon.height; ++y)
        for (int x = 0; x < icon.width; ++x) {
            const Rgba& p = icon.at(x, y);
            Rgba& under = picture.at(left + x, top + y);
            // Alpha 255 gives the icon's colour exactly and alpha 0 leaves the face; the +127
            // rounds.
            auto blend = [a = p.a](int over, int base) {
                return static_cast<std::uint8_t>((over * a + base * (255 - a) + 127) / 255);
            };
            under = {blend(p.r, under.r), blend(p.g, under.g), blend(p.b, under.b), 255};
        }
    return picture;
}
