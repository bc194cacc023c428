// The page's own controls, in the browser: buttons that type the command characters,
// keys that stay with the surface, the canvas sized at the screen's pixel ratio.
#include "page.h"

#include "geometry.h"

#include <emscripten.h>

namespace kavrel::page {

namespace {

namespace g = geometry;

// A button types its command's character into the surface's queue, as the key does;
// pressed with a pointer it leaves the keys with the surface. A click on the page
// that is no control gives the keys back to the surface, which sees no click of it.
// A resize or a change of the pixel ratio (zoom, another screen) queues one rescale,
// and so does a change of the page's size, which moves the centred window; the ratio
// is watched through a query for the ratio it has now, asked anew after each change.
// The kinds queued are main_window.cpp's: 1 typed, 2 a named key, 7 rescaled.
EM_JS(void, page_open_controls, (), {
    const canvas = Module.surface.canvas;
    const toSurface = () => canvas.focus({ preventScroll: true });
    for (const button of document.querySelectorAll("button[data-key]")) {
        button.addEventListener("mousedown", e => e.preventDefault()); // the focus stays where it is
        button.addEventListener("click", e => {
            const key = button.dataset.key;
            if (key.length === 1)
                Module.queue(1, {}, { code: key.charCodeAt(0) });
            else
                Module.queue(2, {}, { key: key });
            if (e.detail > 0)
                toSurface();
        });
    }
    document.addEventListener("click", e => {
        if (e.target !== canvas && !e.target.closest("button, a") && !Module.ended)
            toSurface();
    });
    document.getElementById("restart").addEventListener("click", () => location.reload());

    const rescale = () => {
        const last = Module.events[Module.events.length - 1];
        if (!last || last.kind !== 7)
            Module.queue(7, {}, {});
    };
    addEventListener("resize", rescale);
    new ResizeObserver(rescale).observe(document.getElementById("page"));
    const followRatio = () => matchMedia("(resolution: " + devicePixelRatio + "dppx)")
        .addEventListener("change", () => { rescale(); followRatio(); }, { once: true });
    followRatio();
});

// The room for the client area: the viewport less what the page puts around it (its
// margins, the window's border and caption, the buttons and notes below).
EM_JS(void, page_room, (double* room), {
    const surface = document.getElementById("surface").getBoundingClientRect();
    const frame = document.getElementById("Kavrel").getBoundingClientRect();
    const page = document.getElementById("page");
    const style = getComputedStyle(page);
    const viewport = document.documentElement;
    const around = frame.width - surface.width + parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
    HEAPF64.set([devicePixelRatio, viewport.clientWidth - around,
        viewport.clientHeight - (page.getBoundingClientRect().height - surface.height)], room >> 3);
});

// The canvas keeps its own size in CSS pixels, a whole number, and is scaled down by a
// transform: the browser then shows it at exactly its size in device pixels, where a
// CSS size that is a fraction (1024 / 3) would be rounded and the picture resampled.
// Nearest neighbour, so that a place that is off by a fraction still maps pixel to
// pixel; smoothed only where the picture is shown smaller than its pixels.
EM_JS(void, page_show_at, (int width, int height, double css, double css_width, double css_height, int smooth), {
    const canvas = Module.surface.canvas;
    canvas.width = width;
    canvas.height = height;
    Object.assign(canvas.style, { width: width + "px", height: height + "px", transform: "scale(" + css + ")",
        imageRendering: smooth ? "auto" : "pixelated" });
    Object.assign(document.getElementById("surface").style, { width: css_width + "px", height: css_height + "px",
        maxWidth: "none" });
    Module.surface.imageSmoothingEnabled = false; // a new size resets the context
});

// Where the layout puts the canvas's corner, the page unmoved, in CSS pixels from the
// document's.
EM_JS(void, page_corner, (double* corner), {
    const page = document.getElementById("page");
    page.style.left = page.style.top = "0";
    const box = document.getElementById("surface").getBoundingClientRect();
    HEAPF64.set([box.left + scrollX, box.top + scrollY], corner >> 3);
});

// The page moved by less than its margin, which changes no size or place of anything
// else: the centred window is as centred as ever.
EM_JS(void, page_move, (double x, double y), {
    const page = document.getElementById("page");
    page.style.left = x + "px";
    page.style.top = y + "px";
});

EM_JS(void, page_running, (), {
    if (!matchMedia("(prefers-reduced-motion: reduce)").matches)
        return;
    Module.queue(1, {}, { code: 42 }); // "*": stop
    document.getElementById("held").hidden = false;
});

} // namespace

void open_controls() { page_open_controls(); }

Room room()
{
    double measured[3];
    page_room(measured);
    return {measured[0], measured[1], measured[2]};
}

void show_at(const Scale& scale)
{
    const g::Area canvas = g::scaled(g::fixed_client, scale.s);
    const double css = scale.css_per_pixel();
    page_show_at(canvas.width, canvas.height, css, canvas.width * css, canvas.height * css, scale.shown < 1);
    double corner[2];
    page_corner(corner);
    page_move(scale.to_device_pixel(corner[0]), scale.to_device_pixel(corner[1]));
}

void running() { page_running(); }

} // namespace kavrel::page
