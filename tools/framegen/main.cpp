// framegen OUTDIR: renders the 24 frames of the turning assembly as
// OUTDIR/frame00.jpg ... OUTDIR/frame23.jpg. Frame i shows the assembly turned i * 15 degrees.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "jpeg_file.h"
#include "render.h"

constexpr int frame_count = 24;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: framegen OUTDIR\n");
        return 2;
    }
    try {
        std::filesystem::create_directories(argv[1]);
        for (int frame = 0; frame < frame_count; ++frame) {
            char name[32];
            std::snprintf(name, sizeof name, "/frame%02d.jpg", frame);
            write_jpeg(argv[1] + std::string(name), render_frame(frame));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "framegen: %s\n", e.what());
        return 1;
    }
    return 0;
}
