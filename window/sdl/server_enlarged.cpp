// The RENDER extension on SDL's own X connection: one pixmap and picture per frame,
// with a transform that samples it at 1 / scale and the nearest-neighbour filter.
#include "server_enlarged.h"

#include "picture.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrender.h>

#include <unordered_map>

namespace kavrel {

struct ServerEnlarged::Server {
    Display* display = nullptr;
    ::Window window = 0;
    Visual* visual = nullptr;
    int depth = 0;
    int scale = 1;
    XRenderPictFormat* format = nullptr;
    ::Picture window_picture = 0;
    struct Uploaded {
        Pixmap pixmap;
        ::Picture picture;
    };
    std::unordered_map<const SDL_Surface*, Uploaded> frames;

    ::Picture upload(const SDL_Surface* frame);
};

namespace {

bool little_endian()
{
    const Uint32 probe = 1;
    return *reinterpret_cast<const unsigned char*>(&probe) == 1;
}

} // namespace

std::unique_ptr<ServerEnlarged> ServerEnlarged::create(SDL_Window* window, Uint32 frame_format, int scale)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (scale < 2 || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return nullptr;
    auto server = std::make_unique<Server>();
    server->display = info.info.x11.display;
    server->window = info.info.x11.window;
    server->scale = scale;
    int event_base = 0, error_base = 0;
    XWindowAttributes attributes;
    if (!XRenderQueryExtension(server->display, &event_base, &error_base) ||
        !XGetWindowAttributes(server->display, server->window, &attributes))
        return nullptr;
    // Frames are 0x00RRGGBB words, sent as they are: the visual must read them so, as
    // the window surface's pixels are read. (Xvfb's 24-bit visual is DirectColor.)
    const Visual* visual = attributes.visual;
    if (frame_format != SDL_PIXELFORMAT_RGB888 || attributes.depth != 24 ||
        (visual->c_class != TrueColor && visual->c_class != DirectColor) || visual->red_mask != 0xFF0000 ||
        visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF)
        return nullptr;
    server->visual = attributes.visual;
    server->depth = attributes.depth;
    server->format = XRenderFindVisualFormat(server->display, attributes.visual);
    if (!server->format)
        return nullptr;
    server->window_picture = XRenderCreatePicture(server->display, server->window, server->format, 0, nullptr);
    return std::unique_ptr<ServerEnlarged>(new ServerEnlarged(std::move(server)));
}

ServerEnlarged::ServerEnlarged(std::unique_ptr<Server> server) : server_(std::move(server)) {}

ServerEnlarged::~ServerEnlarged()
{
    for (const auto& [frame, uploaded] : server_->frames) {
        XRenderFreePicture(server_->display, uploaded.picture);
        XFreePixmap(server_->display, uploaded.pixmap);
    }
    XRenderFreePicture(server_->display, server_->window_picture);
}

::Picture ServerEnlarged::Server::upload(const SDL_Surface* frame)
{
    if (const auto found = frames.find(frame); found != frames.end())
        return found->second.picture;

    const auto width = static_cast<unsigned>(frame->w), height = static_cast<unsigned>(frame->h);
    const Pixmap pixmap = XCreatePixmap(display, window, width, height, static_cast<unsigned>(depth));
    XImage* image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                                 static_cast<char*>(frame->pixels), width, height, 32, frame->pitch);
    if (image) {
        image->byte_order = little_endian() ? LSBFirst : MSBFirst; // the words as this machine holds them
        const GC gc = XCreateGC(display, pixmap, 0, nullptr);
        XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, width, height);
        XFreeGC(display, gc);
        image->data = nullptr; // the frame's pixels stay the frame's
        XDestroyImage(image);
    }
    const ::Picture picture = XRenderCreatePicture(display, pixmap, format, 0, nullptr);
    // Device pixel (x, y) samples the frame at ((x + 0.5) / scale, (y + 0.5) / scale).
    // 1 / scale in 16.16 fixed point is short by less than 1 / 65536 a device pixel:
    // across 4096 of them less than 1 / 16 of a frame pixel, while every sample lies
    // at least 1 / 16 (half a device pixel at scale 8) inside its frame pixel.
    const XFixed step = XDoubleToFixed(1.0 / scale);
    XTransform transform{{{step, 0, 0}, {0, step, 0}, {0, 0, XDoubleToFixed(1)}}};
    XRenderSetPictureTransform(display, picture, &transform);
    char nearest[] = FilterNearest;
    XRenderSetPictureFilter(display, picture, nearest, nullptr, 0);
    frames.emplace(frame, Uploaded{pixmap, picture});
    return picture;
}

void ServerEnlarged::show(const SDL_Surface* frame, const SDL_Rect& area)
{
    Server& s = *server_;
    XRenderComposite(s.display, PictOpSrc, s.upload(frame), None, s.window_picture, 0, 0, 0, 0, area.x, area.y,
                     static_cast<unsigned>(area.w), static_cast<unsigned>(area.h));
}

void ServerEnlarged::fill(const SDL_Rect& area, Uint8 red, Uint8 green, Uint8 blue)
{
    const XRenderColor colour{static_cast<unsigned short>(red * 257), static_cast<unsigned short>(green * 257),
                              static_cast<unsigned short>(blue * 257), 0xFFFF};
    XRenderFillRectangle(server_->display, PictOpSrc, server_->window_picture, &colour, area.x, area.y,
                         static_cast<unsigned>(area.w), static_cast<unsigned>(area.h));
}

bool ServerEnlarged::show(const Picture* frame, const SDL_Rect& area, geometry::Area, int)
{
    if (frame)
        show(frame->surface, area);
    else
        fill(area, geometry::control_face.r, geometry::control_face.g, geometry::control_face.b);
    return false;
}

} // namespace kavrel
