// The page's device-pixel arithmetic, all of it: how large the window shows at the
// browser's device-pixel ratio and in the room the viewport leaves, as geometry.h says
// it for a scaled desktop. Every frame pixel is a whole s x s block of device pixels,
// s the whole number nearest the ratio (halves up, at least 1), as on the desktop;
// where that does not fit, s goes down to the largest whole number that does, and
// only where even s = 1 is too wide is the picture shown smaller than that.
#pragma once

#include "geometry.h"

#include <algorithm>
#include <cmath>

namespace kavrel::page {

// What the browser reports: device pixels to a CSS pixel, and the room the page
// leaves for the client area, in CSS pixels.
struct Room {
    double ratio = 1;
    double width = geometry::client_width;
    double height = geometry::client_height;
};

// How far the page may move either way to put the canvas on whole device pixels, in
// CSS pixels: room kept free beside the window, so that the move never makes the page
// wider or taller than the viewport.
inline constexpr int page_leeway = 4;

struct Scale {
    int s = 1;          // device pixels to a frame pixel: the canvas holds 512 s x 384 s
    double shown = 1;   // device pixels to a canvas pixel: 1, or less where s = 1 is too wide
    double ratio = 1;   // the browser's device pixels to a CSS pixel

    // The canvas's pixels to CSS pixels: the browser multiplies by the ratio again, so
    // the canvas lands on the screen `shown` device pixels to the pixel.
    double css_per_pixel() const { return shown / ratio; }

    // How far to move the page so that a corner the layout puts at `css` CSS pixels
    // lies on a whole CSS pixel that is also a whole device pixel, in CSS pixels. A
    // canvas that starts between two device pixels ends between two, and the browser
    // blends its first and last columns into the page; and a browser that lays a page
    // out in CSS pixels (one that emulates a ratio) puts a transformed element at a
    // whole CSS pixel. At ratio 1.5 every second CSS pixel will do, at 1.25 every
    // fourth: the nearest such within the page's leeway, failing one the nearest.
    double to_device_pixel(double css) const
    {
        double best = std::round(css), best_off = 2;
        for (int step = -page_leeway; step <= page_leeway; ++step) {
            const double at = std::round(css) + step;
            if (std::abs(at - css) > page_leeway)
                continue;
            const double device = at * ratio;
            // Off a whole device pixel first, then the length of the move.
            const double off = std::abs(device - std::round(device)) + 1e-3 * std::abs(at - css);
            if (off < best_off)
                best = at, best_off = off;
        }
        return best - css;
    }
};

// A ratio the browser cannot mean (none, negative, beyond any screen's) counts as 1,
// as a desktop's unlikely dpi does.
inline Scale scale_for(Room room)
{
    const double ratio = room.ratio > 0 && room.ratio <= geometry::most_scale ? room.ratio : 1;
    const double width = (room.width - 2 * page_leeway) * ratio; // device pixels
    const double height = (room.height - 2 * page_leeway) * ratio;
    for (int s = geometry::scale_for_dpi(ratio * 96); s > 1; --s) {
        if (geometry::client_width * s <= width && geometry::client_height * s <= height)
            return {s, 1, ratio};
    }
    // Narrower than the window at one device pixel a pixel: smaller, to stay on screen
    // without sideways scrolling. A short screen scrolls instead, the picture kept whole.
    const double shown = width > 0 ? std::clamp(width / geometry::client_width, 0.125, 1.0) : 1.0;
    return {1, shown, ratio};
}

} // namespace kavrel::page
