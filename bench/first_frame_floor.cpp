// The least a program can do to put frame 0 on screen with the same toolkit and
// decoder: open the display and a window, decode one frame, copy it to where the
// player shows it, update the window. The start-up benchmark times it beside the
// player as its floor; it then waits until it is ended. With --paced it copies the
// frame again every 40 ms, asleep in between: the floor of the CPU benchmark.
#include "frame_files.h"

#include <SDL.h>
#include <turbojpeg.h>

#include <vector>

int main(int argc, char** argv)
{
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return 1;
    SDL_Window* window =
        SDL_CreateWindow("first frame floor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 512, 384, 0);
    SDL_Surface* screen = window ? SDL_GetWindowSurface(window) : nullptr;
    if (!screen)
        return 1;

    const auto file = kavrel::frame_files()[0];
    std::vector<unsigned char> pixels(512 * 384 * 4);
    tjhandle decoder = tjInitDecompress();
    if (tjDecompress2(decoder, file.data(), static_cast<unsigned long>(file.size()), pixels.data(), 512, 512 * 4,
                      384, TJPF_BGRX, TJFLAG_ACCURATEDCT) != 0)
        return 1;
    SDL_Surface* frame = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), 512, 384, 32, 512 * 4,
                                                            SDL_PIXELFORMAT_RGB888);

    const SDL_Rect visible{2, 2, 508, 382};
    SDL_Rect target{2, 2, 512, 384};
    SDL_SetClipRect(screen, &visible);
    if (!frame || SDL_BlitSurface(frame, nullptr, screen, &target) != 0 || SDL_UpdateWindowSurface(window) != 0)
        return 1;

    const bool paced = argc > 1 && SDL_strcmp(argv[1], "--paced") == 0;
    for (SDL_Event event;;) {
        if (paced) {
            SDL_Delay(40);
            if (SDL_BlitSurface(frame, nullptr, screen, &target) != 0 || SDL_UpdateWindowSurface(window) != 0)
                return 1;
            if (SDL_PollEvent(&event) && event.type == SDL_QUIT)
                break;
        } else if (!SDL_WaitEvent(&event) || event.type == SDL_QUIT) {
            break;
        }
    }
    tjDestroy(decoder);
    SDL_Quit();
}
