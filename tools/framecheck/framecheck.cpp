// Checks the 24 frame files before the build embeds them: each must decode, with the
// player's own decoder and its rules, to a 512 x 384 colour picture. A bad file stops
// the build with a message that names it, instead of making a player that fails on
// every start.
//
// Usage: framecheck frame00.jpg ... frame23.jpg   (status 0 when all are good)
#include "picture.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int frame_count = 24;

// The decoder names a bad frame by its slot, "frameNN.jpg: ..."; the build's reader
// wants the file it gave.
std::string name_the_file(const std::string& what, char** paths)
{
    for (int slot = 0; slot < frame_count; ++slot) {
        char slot_name[16];
        std::snprintf(slot_name, sizeof slot_name, "frame%02d.jpg: ", slot);
        if (what.starts_with(slot_name))
            return paths[slot] + (": " + what.substr(std::string(slot_name).size()));
    }
    return what;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != frame_count + 1) {
        std::fprintf(stderr, "usage: framecheck <the 24 frame files in slot order>\n");
        return 2;
    }
    std::vector<std::vector<unsigned char>> contents;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "framecheck: %s: cannot read the file\n", argv[i]);
            return 1;
        }
        contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::vector<std::span<const unsigned char>> files(contents.begin(), contents.end());
    try {
        kavrel::decode_frames(files, SDL_PIXELFORMAT_RGB888);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "framecheck: %s\n", name_the_file(error.what(), argv + 1).c_str());
        return 1;
    }
    return 0;
}
