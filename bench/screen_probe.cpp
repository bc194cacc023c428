// Reading the window's pixels with XGetImage and driving it with XTest.
#include "screen_probe.h"

#include "drawing_count.h"
#include "frame_files.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace bench {

namespace {

// The window's pixels are read from (edge, edge) on, multiplied by the scale.
constexpr int edge = 2;              // the surface's sunken edge
constexpr int visible_width = 508;   // of the drawing area, inside the window
constexpr int visible_height = 382;
constexpr int frame_width = 512;
constexpr int frame_height = 384;
// Rows per identifying strip; distinguishing_row steps through the frames in strips of this
// height.
constexpr int strip_height = 4;

// A window may vanish between finding it and reading it; the read then fails and the
// caller polls again, instead of Xlib's default handler ending the process.
int ignore_error(::Display*, ::XErrorEvent*) { return 0; }

// Exactly what the program shows: the same decoder, output layout and DCT.
std::array<Pixels, 24> decode_embedded_frames()
{
    // tjDestroy frees the decoder on every path, including the throws below.
    std::unique_ptr<void, int (*)(tjhandle)> decoder(tjInitDecompress(), tjDestroy);
    std::array<Pixels, 24> frames;
    const auto files = kavrel::frame_files();
    if (files.size() != frames.size())
        throw std::runtime_error("expected 24 embedded frames");
    for (std::size_t i = 0; i < frames.size(); ++i) {
        frames[i].resize(frame_width * frame_height);
        // A pitch of frame_width * 4 bytes packs each row into 512 words; on a little-endian host
        // TJPF_BGRX gives words 0xXXRRGGBB.
        if (tjDecompress2(decoder.get(), files[i].data(), static_cast<unsigned long>(files[i].size()),
                          reinterpret_cast<unsigned char*>(frames[i].data()), frame_width, frame_width * 4,
                          frame_height, TJPF_BGRX, TJFLAG_ACCURATEDCT) != 0)
            throw std::runtime_error("cannot decode embedded frame " + std::to_string(i));
        // Clears the padding byte so frames compare equal to screen pixels, which pixel() masks
        // the same way.
        for (auto& pixel : frames[i])
            pixel &= 0xFFFFFF;
    }
    return frames;
}

// The first strip of rows on which no two frames look alike.
int distinguishing_row(const std::array<Pixels, 24>& frames)
{
    // Tries rows 0, 4, ..., 376; 380 + 4 would pass the 382 visible rows. Only the 508 visible
    // columns of each row go into a strip, and the set reaches 24 entries only when all strips
    // differ.
    for (int row = 0; row + strip_height <= visible_height; row += strip_height) {
        std::set<Pixels> strips;
        for (const Pixels& frame : frames) {
            Pixels strip;
            for (int y = row; y < row + strip_height; ++y) {
                const auto begin = frame.begin() + y * frame_width;
                strip.insert(strip.end(), begin, begin + visible_width);
            }
            strips.insert(std::move(strip));
        }
        if (strips.size() == frames.size())
            return row;
    }
    throw std::runtime_error("no strip of rows tells the 24 frames apart");
}

struct ImageCloser {
    void operator()(::XImage* image) const { XDestroyImage(image); }
};
using Image = std::unique_ptr<::XImage, ImageCloser>;

// The desktop's scale as the window shows it: its width over the 512 pixels it has
// unscaled; every frame pixel is a scale x scale block of device pixels.
int window_scale(::Display* display, ::Window window)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return 1;
    // Integer division: a width of 1024 gives 2, 1100 still gives 2, and anything under 512 gives
    // 1 through std::max.
    return std::max(1, attributes.width / frame_width);
}

// Frame rows `row` to `row + height` of the visible drawing area, at the window's scale.
Image read(::Display* display, ::Window window, int scale, int row, int height)
{
    // E.g. scale 2, row 8, height 4: x 4, y 20, 1016 x 8 device pixels. A failed read returns
    // null, since ignore_error swallows the X error.
    Image image(XGetImage(display, window, edge * scale, (edge + row) * scale,
                          static_cast<unsigned>(visible_width * scale), static_cast<unsigned>(height * scale),
                          AllPlanes, ZPixmap));
    // pixel() reads each pixel as one native 32-bit word, so any other layout is refused.
    if (image && (image->bits_per_pixel != 32 || image->byte_order != LSBFirst))
        throw std::runtime_error("the screen is not 32 bits a pixel, least significant byte first");
    return image;
}

std::uint32_t pixel(const ::XImage& image, int x, int y)
{
    // bytes_per_line can exceed width * 4, so rows are addressed through it.
    const auto* line = reinterpret_cast<const std::uint32_t*>(image.data + y * image.bytes_per_line);
    return line[x] & 0xFFFFFF;
}

} // namespace

ScreenProbe::ScreenProbe() : display_(XOpenDisplay(nullptr))
{
    if (!display_)
        throw std::runtime_error("no display; run through scripts/bench.sh");
    // The handler is global to Xlib, so it applies to every display this process opens.
    XSetErrorHandler(ignore_error);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor))
        throw std::runtime_error("the display has no XTest");
    // Decoded and searched once; every later probe compares against these.
    frames_ = decode_embedded_frames();
    strip_row_ = distinguishing_row(frames_);
}

ScreenProbe::~ScreenProbe() { XCloseDisplay(display_); }

::Window ScreenProbe::find_window(pid_t pid)
{
    const ::Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    // Only the root's direct children are searched.
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
        return 0;
    ::Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        ::Atom type = 0;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char* data = nullptr;
        // Xlib hands back format-32 properties as an array of long, so the one item is read as a
        // long; the window must also be viewable to count.
        if (XGetWindowProperty(display_, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                               &items, &left, &data) == Success &&
            data && items == 1 && format == 32 && static_cast<pid_t>(*reinterpret_cast<long*>(data)) == pid) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable)
                found = children[i];
        }
        // Freed whether or not the window matched, before the next child reuses `data`.
        if (data)
            XFree(data);
    }
    if (children)
        XFree(children);
    return found;
}

// Every device pixel of `image`, read at `scale` from frame row `row` on, against `frame`.
bool ScreenProbe::strip_matches(const ::XImage& image, int scale, int row, int frame) const
{
    const Pixels& pixels = frames_[static_cast<std::size_t>(frame)];
    for (int y = 0; y < image.height; ++y) {
        // Each device pixel maps back to its frame pixel by dividing by the scale; e.g. at scale
        // 2, device (7, 5) checks frame column 3 of row `row + 2`, so a block that is not uniform
        // fails.
        const std::uint32_t* expected = pixels.data() + (row + y / scale) * frame_width;
        for (int x = 0; x < image.width; ++x) {
            if (pixel(image, x, y) != expected[x / scale])
                return false;
        }
    }
    return true;
}

::Window ScreenProbe::wait_for_frame(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    ::Window window = 0;
    // The window is looked up only until found and then reused; each pass polls at most once a
    // millisecond until the deadline.
    while (!window || shown_frame(window) < 0) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("no frame shows 5 s after start");
        if (!window)
            window = find_window(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return window;
}

int ScreenProbe::shown_frame(::Window window)
{
    const int scale = window_scale(display_, window);
    // Reading only the strip's rows keeps each poll small; since all 24 strips differ, at most one
    // frame can match.
    const Image strip = read(display_, window, scale, strip_row_, strip_height);
    if (!strip)
        return -1;
    for (int frame = 0; frame < static_cast<int>(frames_.size()); ++frame) {
        if (strip_matches(*strip, scale, strip_row_, frame))
            return frame;
    }
    return -1;
}

bool ScreenProbe::shows_whole(::Window window, int frame)
{
    const int scale = window_scale(display_, window);
    // All 382 visible rows, so a frame still half drawn over another does not pass.
    const Image whole = read(display_, window, scale, 0, visible_height);
    return whole && strip_matches(*whole, scale, 0, frame);
}

void ScreenProbe::key(unsigned long keysym)
{
    const ::KeyCode code = XKeysymToKeycode(display_, keysym);
    // Press and release are both sent with CurrentTime, and XSync waits until the server has
    // handled them.
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
}

void ScreenProbe::move_pointer(::Window window, int x, int y)
{
    int root_x = 0, root_y = 0;
    ::Window child = 0;
    const int scale = window_scale(display_, window);
    // Turns a drawing-area frame pixel into root coordinates; e.g. at scale 2, (3, 3) is (10, 10)
    // in the window before translation.
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), (edge + x) * scale, (edge + y) * scale,
                          &root_x, &root_y, &child);
    // Screen -1 tells XTest to use the current screen, as root coordinates were computed.
    XTestFakeMotionEvent(display_, -1, root_x, root_y, CurrentTime);
    XSync(display_, False);
}

void ScreenProbe::move_pointer_off()
{
    const int screen = DefaultScreen(display_);
    // The last pixel of the screen's bottom-right corner.
    XTestFakeMotionEvent(display_, screen, DisplayWidth(display_, screen) - 1, DisplayHeight(display_, screen) - 1,
                         CurrentTime);
    XSync(display_, False);
}

void ScreenProbe::click()
{
    // Button 1, pressed and released wherever the pointer is now.
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
}

int ScreenProbe::count_pictures(::Window window, std::chrono::milliseconds span)
{
    return kavrel::e2e::count_drawings(display_, window, 400, 300, span); // a frame, not the edge or a strip
}

} // namespace bench
