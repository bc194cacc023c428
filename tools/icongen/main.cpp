// icongen FRAME OUTDIR: draws the program's icons from a frame of the animation:
// OUTDIR/kavrel.ico for the Windows program and OUTDIR/icons/kavrel-NN.png for the
// Linux desktop and the web page, and OUTDIR/icons/kavrel-maskable-512.png for the page's
// launchers, on the window's face colour. The square around the assembly is sampled
// from the frame at each size.
#include "ico_file.h"
#include "image.h"
#include "png_file.h"

#include "geometry.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: icongen FRAME OUTDIR\n");
        return 2;
    }
    try {
        const Image frame = read_jpeg(argv[1]);
        const Square assembly = find_assembly(frame);
        const std::filesystem::path out = argv[2];

        write_ico((out / "kavrel.ico").string(), scale(frame, assembly, 32), scale(frame, assembly, 16));
        std::filesystem::create_directories(out / "icons");
        for (const int size : {16, 32, 48, 192, 256, 512}) {
            char name[32];
            std::snprintf(name, sizeof name, "kavrel-%d.png", size);
            write_png((out / "icons" / name).string(), scale(frame, assembly, size));
        }
        // The assembly within the circle of the middle 80 %, which every launcher's shape keeps.
        constexpr auto face = kavrel::geometry::control_face;
        constexpr int maskable = 512;
        write_png((out / "icons" / "kavrel-maskable-512.png").string(),
                  on_face(scale(frame, assembly, maskable * 7 / 10), maskable, {face.r, face.g, face.b, 255}));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "icongen: %s\n", error.what());
        return 1;
    }
    return 0;
}
