#include "edge.h"

#include <sstream>

namespace kavrel::e2e {

std::string edge_faults(const Image& client, int scale, const EdgeColours& colours)
{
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
                if (pixel != edge.colour) {
                    faults << edge.name << " edge at " << along << " is " << std::hex << pixel << ", not "
                           << edge.colour << std::dec << "; ";
                    found = true;
                }
            }
    }
    return faults.str();
}

} // namespace kavrel::e2e
