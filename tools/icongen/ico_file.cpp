// The icon file format: a directory of entries, then per entry a bottom-up DIB header,
// its colour table, the colour (XOR) bits and the transparency (AND) bits.
#include "ico_file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace {

struct Rgb {
    int r, g, b;
};

// The 16 colours of VGA in the order of the standard palette.
constexpr std::array<Rgb, 16> vga{{
    {0, 0, 0}, {128, 0, 0}, {0, 128, 0}, {128, 128, 0}, {0, 0, 128}, {128, 0, 128}, {0, 128, 128},
    {192, 192, 192}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0}, {0, 0, 255},
    {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
}};
constexpr std::array<Rgb, 16> monochrome{{{0, 0, 0}, {255, 255, 255}}}; // two used

constexpr int saturation_percent = 200; // colour boost before the 16-colour dithering
constexpr int dark_level = 96; // luma below which a part is drawn black in monochrome

bool transparent(const Rgba& p) { return p.a < 128; }

// Palette indices, row by row, with -1 for a transparent pixel.
using Indices = std::vector<int>;

int nearest(const std::array<Rgb, 16>& palette, int r, int g, int b)
{
    int best = 0, best_distance = 1 << 30;
    for (int i = 0; i < 16; ++i) {
        const Rgb& c = palette[static_cast<std::size_t>(i)];
        const int distance = (r - c.r) * (r - c.r) + (g - c.g) * (g - c.g) + (b - c.b) * (b - c.b);
        if (distance < best_distance)
            best = i, best_distance = distance;
    }
    return best;
}

// The render's soft pastels lie nearest the greys of VGA; pushed away from their grey
// they dither into their own hues.
Rgb saturate(const Rgba& p)
{
    const int luma = (p.r * 299 + p.g * 587 + p.b * 114) / 1000;
    auto push = [luma](int c) { return std::clamp(luma + (c - luma) * saturation_percent / 100, 0, 255); };
    return {push(p.r), push(p.g), push(p.b)};
}

// Floyd-Steinberg error diffusion onto the VGA colours: a mix of blue and grey pixels
// reads as the body's light blue, where the single nearest colour would be plain grey.
// The error spreads over opaque pixels only, so the outline stays clean.
Indices to_vga(const Image& image)
{
    const int w = image.width, h = image.height;
    std::vector<Rgb> error(static_cast<std::size_t>(w * h), Rgb{0, 0, 0});
    Indices indices(static_cast<std::size_t>(w * h), -1);
    auto spread = [&](int x, int y, Rgb e, int weight) {
        if (x < 0 || x >= w || y >= h || transparent(image.at(x, y)))
            return;
        Rgb& into = error[static_cast<std::size_t>(y * w + x)];
        into.r += e.r * weight / 16, into.g += e.g * weight / 16, into.b += e.b * weight / 16;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgba& p = image.at(x, y);
            if (transparent(p))
                continue;
            const Rgb& e = error[static_cast<std::size_t>(y * w + x)];
            const Rgb vivid = saturate(p);
            const int r = vivid.r + e.r, g = vivid.g + e.g, b = vivid.b + e.b;
            const int i = nearest(vga, r, g, b);
            indices[static_cast<std::size_t>(y * w + x)] = i;
            const Rgb& c = vga[static_cast<std::size_t>(i)];
            const Rgb left{r - c.r, g - c.g, b - c.b};
            spread(x + 1, y, left, 7), spread(x - 1, y + 1, left, 3), spread(x, y + 1, left, 5),
                spread(x + 1, y + 1, left, 1);
        }
    return indices;
}

// Black on the silhouette's rim and in the dark parts, white elsewhere: a line drawing
// that holds up in two colours better than a dithered one.
Indices to_monochrome(const Image& image)
{
    const int w = image.width, h = image.height;
    auto outside = [&](int x, int y) { return x < 0 || y < 0 || x >= w || y >= h || transparent(image.at(x, y)); };
    Indices indices(static_cast<std::size_t>(w * h), -1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (outside(x, y))
                continue;
            const Rgba& p = image.at(x, y);
            const int luma = (p.r * 299 + p.g * 587 + p.b * 114) / 1000;
            const bool rim = outside(x - 1, y) || outside(x + 1, y) || outside(x, y - 1) || outside(x, y + 1);
            indices[static_cast<std::size_t>(y * w + x)] = rim || luma < dark_level ? 0 : 1;
        }
    return indices;
}

// One entry's bytes: a picture of palette indices at `bits` per pixel.
struct Entry {
    int size, bits, colours;
    std::vector<std::uint8_t> data;
};

class Bytes {
public:
    explicit Bytes(std::vector<std::uint8_t>& out) : out_(out) {}
    void u8(int v) { out_.push_back(static_cast<std::uint8_t>(v)); }
    void u16(int v) { u8(v & 0xFF), u8((v >> 8) & 0xFF); }
    void u32(std::uint32_t v) { u16(static_cast<int>(v & 0xFFFF)), u16(static_cast<int>(v >> 16)); }

private:
    std::vector<std::uint8_t>& out_;
};

int row_bytes(int width, int bits) { return (width * bits + 31) / 32 * 4; }

Entry make_entry(int size, const Indices& indices, int bits)
{
    const int colours = 1 << bits;
    const auto& palette = bits == 1 ? monochrome : vga;
    Entry entry{size, bits, colours, {}};
    Bytes out(entry.data);
    const int colour_row = row_bytes(size, bits), mask_row = row_bytes(size, 1);
    out.u32(40), out.u32(static_cast<std::uint32_t>(size)), out.u32(static_cast<std::uint32_t>(2 * size));
    out.u16(1), out.u16(bits), out.u32(0);
    out.u32(static_cast<std::uint32_t>((colour_row + mask_row) * size));
    out.u32(0), out.u32(0), out.u32(0), out.u32(0);
    for (int i = 0; i < colours; ++i) {
        const Rgb& c = palette[static_cast<std::size_t>(i)];
        out.u8(c.b), out.u8(c.g), out.u8(c.r), out.u8(0);
    }

    // Both bit planes run bottom-up; transparent pixels are 0 in colour and 1 in the mask.
    std::vector<std::uint8_t> colour(static_cast<std::size_t>(colour_row * size));
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(mask_row * size));
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int index = indices[static_cast<std::size_t>(y * size + x)];
            const int row = size - 1 - y;
            if (index < 0) {
                mask[static_cast<std::size_t>(row * mask_row + x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
                continue;
            }
            const int bit = x * bits;
            const int value = index << (8 - bits - bit % 8);
            colour[static_cast<std::size_t>(row * colour_row + bit / 8)] |= static_cast<std::uint8_t>(value);
        }
    entry.data.insert(entry.data.end(), colour.begin(), colour.end());
    entry.data.insert(entry.data.end(), mask.begin(), mask.end());
    return entry;
}

} // namespace

void write_ico(const std::string& path, const Image& icon32, const Image& icon16)
{
    const std::vector<Entry> entries{
        make_entry(32, to_monochrome(icon32), 1),
        make_entry(32, to_vga(icon32), 4),
        make_entry(16, to_vga(icon16), 4),
    };

    std::vector<std::uint8_t> file;
    Bytes out(file);
    out.u16(0), out.u16(1), out.u16(static_cast<int>(entries.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
    for (const Entry& e : entries) {
        out.u8(e.size), out.u8(e.size), out.u8(e.colours), out.u8(0);
        out.u16(1), out.u16(e.bits);
        out.u32(static_cast<std::uint32_t>(e.data.size())), out.u32(offset);
        offset += static_cast<std::uint32_t>(e.data.size());
    }
    for (const Entry& e : entries)
        file.insert(file.end(), e.data.begin(), e.data.end());

    std::ofstream ico(path, std::ios::binary);
    ico.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    if (!ico)
        throw std::runtime_error(path + ": cannot write");
}
