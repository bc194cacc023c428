/*
 * Checks the sunken edge in a grab of the client area, one line at a time. Each line is scanned
 * across its `scale` device columns or rows and along its length, leaving out the first four
 * pixels and the last few, where the lines meet. The first pixel whose channels stray past the
 * tolerance is reported, and the scan of that line stops there.
 */
#include "edge.h"

#include <cstdlib>
#include <sstream>

namespace kavrel::e2e {

std::string edge_faults(const Image& client, int scale, const EdgeColours& colours, int tolerance)
{
    // Compares the three 8-bit channels one at a time: with tolerance 0, 0xE3E3E3 against 0xE3E3E4
    // fails on the low byte.
    const auto near = [tolerance](std::uint32_t a, std::uint32_t b) {
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
                return false;
        return true;
    };
    struct EdgeLine {
        const char* name;
        bool vertical;
        int line;
        std::uint32_t colour;
    };
    const EdgeLine lines[] = {
        {"outer left", true, 0, colours.outer_left_top},   {"outer top", false, 0, colours.outer_left_top},
        {"inner left", true, 1, colours.inner_left_top},   {"inner top", false, 1, colours.inner_left_top},
        {"inner right", true, 510, colours.inner_right},   {"outer right", true, 511, colours.outer_right},
    };
    std::ostringstream faults;
    for (const EdgeLine& edge : lines) {
        bool found = false;
        for (int across = edge.line * scale; across < (edge.line + 1) * scale && !found; ++across)
            for (int along = 4 * scale; along < (edge.vertical ? 380 : 508) * scale && !found; ++along) {
                const std::uint32_t pixel = edge.vertical ? client.at(across, along) : client.at(along, across);
                if (!near(pixel, edge.colour)) {
                    faults << edge.name << " edge at " << along << " is " << std::hex << pixel << ", not "
                           << edge.colour << std::dec << "; ";
                    found = true;
                }
            }
    }
    return faults.str();
}

} // namespace kavrel::e2e
