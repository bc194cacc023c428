// The frames as wl_shm buffers on SDL's own Wayland surface. SDL 2.26 commits that
// surface itself (on show, size hints, fullscreen, configure) and sets its buffer
// scale, or at a fractional scale a viewport whose source is the window's size in
// device pixels, whenever sizes change; so every attach sets the buffer scale SDL's
// sizes imply, and the window attaches again after each size or scale change. Frame
// callbacks are never asked for: a hidden window gets none, and nothing waits here.
//
// At a fractional scale (125 %, 150 %, 175 %) the buffer is the size SDL's viewport
// names, and the 512 x 384 picture is resampled into it, nearest neighbour: each
// frame pixel a block of one or two device pixels, sharp, the whole frame and edge in
// the window. (A surface of our own at the next whole scale, reduced by the
// compositor, would be smoothed on every picture by the compositor and cost it a
// second surface; this way the compositor copies the buffer as it is.)
#include "wayland_frames.h"

#include "wayland_roundtrip.h"

#include "geometry.h"
#include "picture.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace kavrel {

namespace g = geometry;

namespace {

constexpr Uint32 word(g::Rgb colour) { return Uint32{colour.r} << 16 | Uint32{colour.g} << 8 | colour.b; }

// Shared memory the compositor maps too: a sealed-off file of `bytes`, mapped here.
struct SharedMemory {
    int fd = -1;
    void* pixels = MAP_FAILED;
    std::size_t bytes = 0;

    explicit SharedMemory(std::size_t size) : bytes(size)
    {
        fd = memfd_create("kavrel-frames", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0 ||
            (pixels = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) == MAP_FAILED)
            throw std::runtime_error("no shared memory for the frames");
    }
    ~SharedMemory()
    {
        if (pixels != MAP_FAILED)
            munmap(pixels, bytes);
        if (fd >= 0)
            close(fd);
    }
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
};

// Draws the window's client area, `logical` in the window's units, into `device`
// pixels: the face and sunken edge as at scale 1, the frame (none: the face alone)
// at the drawing area's corner clipped to the part the window shows, and every device
// pixel the colour of the scale-1 pixel it lies in. At a whole scale s that is an
// exact s x s block for every pixel.
void draw_client(Uint32* out, g::Area device, g::Area logical, const Uint32* frame)
{
    std::vector<Uint32> face(static_cast<std::size_t>(logical.width) * logical.height, word(g::control_face));
    for (const g::EdgeLine& line : g::edge_lines(g::surface_for(logical), 1)) {
        const int bottom = std::min(line.y + line.height, logical.height), right = std::min(line.x + line.width, logical.width);
        for (int y = std::max(line.y, 0); y < bottom; ++y)
            std::fill(face.begin() + y * logical.width + std::max(line.x, 0), face.begin() + y * logical.width + right,
                      word(g::rgb(line.shade)));
    }
    const g::Area visible = g::visible_for(logical);
    const int frame_right = g::edge + std::min(visible.width, g::frame_width);
    const int frame_bottom = g::edge + std::min(visible.height, g::frame_height);
    std::vector<int> column(static_cast<std::size_t>(device.width));
    for (int x = 0; x < device.width; ++x)
        column[x] = static_cast<int>(static_cast<long long>(x) * logical.width / device.width);
    for (int y = 0; y < device.height; ++y) {
        const int ly = static_cast<int>(static_cast<long long>(y) * logical.height / device.height);
        const Uint32* face_row = face.data() + static_cast<std::size_t>(ly) * logical.width;
        const bool frame_row = frame && ly >= g::edge && ly < frame_bottom;
        const Uint32* frame_row_pixels = frame_row ? frame + static_cast<std::size_t>(ly - g::edge) * g::frame_width - g::edge : nullptr;
        Uint32* row = out + static_cast<std::size_t>(y) * device.width;
        for (int x = 0; x < device.width; ++x) {
            const int lx = column[x];
            row[x] = frame_row && lx >= g::edge && lx < frame_right ? frame_row_pixels[lx] : face_row[lx];
        }
    }
}

class WaylandFrames final : public ServerFrames {
public:
    WaylandFrames(SDL_Window* window, std::span<const std::span<const unsigned char>> files);
    ~WaylandFrames() override;
    bool show(const Picture* frame, const SDL_Rect& area, g::Area client, int scale) override;
    void refresh() override;

private:
    // The window's sizes as SDL has them now, and the buffer scale they imply: SDL
    // gives the surface a viewport instead where the ratio is not a whole number.
    struct Sizes {
        g::Area logical, device;
        int buffer_scale = 1;
        bool operator==(const Sizes&) const = default;
    };
    Sizes sizes_now() const;
    // The 24 frames at the fixed size, drawn at `sizes`.
    struct Holders {
        Sizes sizes;
        std::unique_ptr<SharedMemory> memory;
        std::vector<wl_buffer*> buffers;
    };
    void draw_holders(const Sizes& sizes);
    void free_holders(Holders& holders);
    // A buffer for anything else (the face before the first frame, a size forced on
    // the window), drawn for each showing; reused once the compositor releases it.
    struct Spare {
        Sizes sizes;
        std::unique_ptr<SharedMemory> memory;
        wl_buffer* buffer = nullptr;
        bool busy = false;
    };
    Spare& spare_for(const Sizes& sizes);
    const Uint32* frame_pixels(int index);
    wl_buffer* make_buffer(SharedMemory& memory, std::size_t offset, g::Area size);
    void attach(wl_buffer* buffer, int buffer_scale);

    SDL_Window* window_;
    std::span<const std::span<const unsigned char>> files_;
    wl_display* display_ = nullptr;
    wl_surface* surface_ = nullptr;
    wl_event_queue* queue_ = nullptr; // ours: buffer releases, away from SDL's dispatch
    wl_display* wrapper_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_shm* shm_ = nullptr;
    Holders holders_;
    std::vector<std::unique_ptr<Spare>> spares_;
    std::vector<Uint32> decoded_;     // one frame, for the spare buffers
    int decoded_index_ = -1;
    wl_buffer* attached_ = nullptr;
    int attached_scale_ = 1;
};

const wl_registry_listener registry_listener{
    .global =
        [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
            if (std::strcmp(interface, wl_shm_interface.name) == 0)
                *static_cast<wl_shm**>(data) = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        },
    .global_remove = [](void*, wl_registry*, uint32_t) {},
};

const wl_buffer_listener spare_listener{
    .release = [](void* data, wl_buffer*) { *static_cast<bool*>(data) = false; },
};

WaylandFrames::WaylandFrames(SDL_Window* window, std::span<const std::span<const unsigned char>> files)
    : window_(window), files_(files)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WAYLAND)
        throw std::runtime_error("not a Wayland window");
    // SDL 2.26 makes every Wayland window a GL one, loading Mesa and its driver for a
    // surface nothing draws on with GL: let them go at once. Its GL surface handle is
    // left unused, and SDL lets go of it without the library.
    SDL_GL_UnloadLibrary();
    display_ = info.info.wl.display;
    surface_ = info.info.wl.surface;
    queue_ = wl_display_create_queue(display_);
    wrapper_ = static_cast<wl_display*>(wl_proxy_create_wrapper(display_));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper_), queue_);
    registry_ = wl_display_get_registry(wrapper_);
    wl_registry_add_listener(registry_, &registry_listener, &shm_);
    if (!roundtrip_within(display_, queue_, compositor_patience))
        throw std::runtime_error("the Wayland compositor does not answer");
    if (!shm_)
        throw std::runtime_error("the compositor offers no shared memory for the frames");
    draw_holders(sizes_now());
}

WaylandFrames::~WaylandFrames()
{
    free_holders(holders_);
    for (const auto& spare : spares_)
        wl_buffer_destroy(spare->buffer);
    if (shm_)
        wl_shm_destroy(shm_);
    wl_registry_destroy(registry_);
    wl_proxy_wrapper_destroy(wrapper_);
    wl_event_queue_destroy(queue_);
}

WaylandFrames::Sizes WaylandFrames::sizes_now() const
{
    Sizes sizes;
    SDL_GetWindowSize(window_, &sizes.logical.width, &sizes.logical.height);
    SDL_GetWindowSizeInPixels(window_, &sizes.device.width, &sizes.device.height);
    if (sizes.logical.width <= 0 || sizes.logical.height <= 0 || sizes.device.width <= 0 || sizes.device.height <= 0)
        sizes.logical = sizes.device = g::fixed_client;
    const int ratio = sizes.device.width / sizes.logical.width;
    if (ratio >= 1 && sizes.device == g::scaled(sizes.logical, ratio))
        sizes.buffer_scale = ratio;
    return sizes;
}

wl_buffer* WaylandFrames::make_buffer(SharedMemory& memory, std::size_t offset, g::Area size)
{
    wl_shm_pool* pool = wl_shm_create_pool(shm_, memory.fd, static_cast<int32_t>(memory.bytes));
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, static_cast<int32_t>(offset), size.width, size.height,
                                                  size.width * 4, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool); // the buffer keeps what it needs of it
    return buffer;
}

void WaylandFrames::draw_holders(const Sizes& sizes)
{
    const std::size_t bytes = std::size_t{4} * sizes.device.width * sizes.device.height;
    Holders drawn{sizes, std::make_unique<SharedMemory>(bytes * files_.size()), {}};
    std::vector<Uint32> frame(std::size_t{g::frame_width} * g::frame_height);
    for (std::size_t i = 0; i < files_.size(); ++i) {
        decode_frame(files_, i, frame.data());
        draw_client(reinterpret_cast<Uint32*>(static_cast<char*>(drawn.memory->pixels) + i * bytes), sizes.device,
                    g::fixed_client, frame.data());
        drawn.buffers.push_back(make_buffer(*drawn.memory, i * bytes, sizes.device));
    }
    std::swap(holders_, drawn);
    free_holders(drawn);
}

void WaylandFrames::free_holders(Holders& holders)
{
    // The compositor keeps its own mapping of a buffer it still shows.
    for (wl_buffer* buffer : holders.buffers) {
        if (buffer == attached_)
            attached_ = nullptr;
        wl_buffer_destroy(buffer);
    }
    holders.buffers.clear();
    holders.memory.reset();
}

const Uint32* WaylandFrames::frame_pixels(int index)
{
    if (index != decoded_index_) {
        decoded_.resize(std::size_t{g::frame_width} * g::frame_height);
        decode_frame(files_, static_cast<std::size_t>(index), decoded_.data());
        decoded_index_ = index;
    }
    return decoded_.data();
}

WaylandFrames::Spare& WaylandFrames::spare_for(const Sizes& sizes)
{
    // Spares of another size go once the compositor is done with them.
    std::erase_if(spares_, [&](const std::unique_ptr<Spare>& spare) {
        const bool stale = !spare->busy && spare->sizes.device != sizes.device && spare->buffer != attached_;
        if (stale)
            wl_buffer_destroy(spare->buffer);
        return stale;
    });
    for (const auto& spare : spares_)
        if (!spare->busy && spare->sizes.device == sizes.device)
            return *spare;
    auto spare = std::make_unique<Spare>();
    spare->sizes = sizes;
    spare->memory = std::make_unique<SharedMemory>(std::size_t{4} * sizes.device.width * sizes.device.height);
    spare->buffer = make_buffer(*spare->memory, 0, sizes.device);
    wl_buffer_add_listener(spare->buffer, &spare_listener, &spare->busy);
    spares_.push_back(std::move(spare));
    return *spares_.back();
}

void WaylandFrames::attach(wl_buffer* buffer, int buffer_scale)
{
    wl_surface_attach(surface_, buffer, 0, 0);
    wl_surface_set_buffer_scale(surface_, buffer_scale);
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(surface_)) >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION)
        wl_surface_damage_buffer(surface_, 0, 0, INT32_MAX, INT32_MAX);
    else
        wl_surface_damage(surface_, 0, 0, INT32_MAX, INT32_MAX);
    wl_surface_commit(surface_);
    wl_display_flush(display_); // never waits: a lost compositor shows in SDL's next read
    attached_ = buffer;
    attached_scale_ = buffer_scale;
}

bool WaylandFrames::show(const Picture* frame, const SDL_Rect&, g::Area, int)
{
    wl_display_dispatch_queue_pending(display_, queue_); // the spares' releases
    const Sizes sizes = sizes_now();
    if (frame && sizes.logical == g::fixed_client) {
        if (holders_.sizes != sizes)
            draw_holders(sizes); // the output's scale changed
        attach(holders_.buffers[static_cast<std::size_t>(frame->index)], sizes.buffer_scale);
        return true;
    }
    Spare& spare = spare_for(sizes);
    draw_client(static_cast<Uint32*>(spare.memory->pixels), sizes.device, sizes.logical,
                frame ? frame_pixels(frame->index) : nullptr);
    spare.busy = true;
    attach(spare.buffer, sizes.buffer_scale);
    return true;
}

void WaylandFrames::refresh()
{
    if (!attached_ || sizes_now().buffer_scale != attached_scale_)
        return; // a size change on its way shows anew
    for (const auto& spare : spares_)
        spare->busy = spare->busy || spare->buffer == attached_;
    attach(attached_, attached_scale_);
}

} // namespace

std::unique_ptr<ServerFrames> keep_frames_on_wayland(SDL_Window* window, std::span<const std::span<const unsigned char>> files,
                                                     const kavrel::Holders&, int)
{
    return std::make_unique<WaylandFrames>(window, files);
}

} // namespace kavrel
