// At a fractional scale (125 %, 150 %, 175 %) the buffer is the window's size in
// device pixels and the 512 x 384 picture is resampled into it, nearest neighbour:
// each frame pixel a block of one or two device pixels, sharp, the whole frame and
// edge in the window; a viewport shows the buffer at the window's logical size. (A
// buffer at the next whole scale, reduced by the compositor, would be smoothed on
// every picture by the compositor; this way it copies the buffer as it is.)
//
// Frame callbacks are never asked for: a hidden window gets none, and nothing waits
// here.
#include "frames.h"

#include "frame_pixels.h"

#include "viewporter-client-protocol.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace kavrel {

namespace g = geometry;

namespace {

constexpr std::uint32_t word(g::Rgb colour)
{
    return std::uint32_t{colour.r} << 16 | std::uint32_t{colour.g} << 8 | colour.b;
}

// Draws the window's client area, `logical` in the window's units, into `device`
// pixels: the face and sunken edge as at scale 1, the frame (none: the face alone)
// at the drawing area's corner clipped to the part the window shows, and every device
// pixel the colour of the scale-1 pixel it lies in. At a whole scale s that is an
// exact s x s block for every pixel.
void draw_client(std::uint32_t* out, g::Area device, g::Area logical, const std::uint32_t* frame)
{
    std::vector<std::uint32_t> face(static_cast<std::size_t>(logical.width) * static_cast<std::size_t>(logical.height),
                                    word(g::control_face));
    for (const g::EdgeLine& line : g::edge_lines(g::surface_for(logical), 1)) {
        const int bottom = std::min(line.y + line.height, logical.height);
        const int right = std::min(line.x + line.width, logical.width);
        for (int y = std::max(line.y, 0); y < bottom; ++y)
            std::fill(face.begin() + y * logical.width + std::max(line.x, 0), face.begin() + y * logical.width + right,
                      word(g::rgb(line.shade)));
    }
    const g::Area visible = g::visible_for(logical);
    const int frame_right = g::edge + std::min(visible.width, g::frame_width);
    const int frame_bottom = g::edge + std::min(visible.height, g::frame_height);
    std::vector<int> column(static_cast<std::size_t>(device.width));
    for (int x = 0; x < device.width; ++x)
        column[static_cast<std::size_t>(x)] = static_cast<int>(static_cast<long long>(x) * logical.width / device.width);
    for (int y = 0; y < device.height; ++y) {
        const int ly = static_cast<int>(static_cast<long long>(y) * logical.height / device.height);
        const std::uint32_t* face_row = face.data() + static_cast<std::size_t>(ly) * static_cast<std::size_t>(logical.width);
        const bool frame_row = frame && ly >= g::edge && ly < frame_bottom;
        const std::uint32_t* frame_row_pixels =
            frame_row ? frame + static_cast<std::ptrdiff_t>(ly - g::edge) * g::frame_width - g::edge : nullptr;
        std::uint32_t* row = out + static_cast<std::size_t>(y) * static_cast<std::size_t>(device.width);
        for (int x = 0; x < device.width; ++x) {
            const int lx = column[static_cast<std::size_t>(x)];
            row[x] = frame_row && lx >= g::edge && lx < frame_right ? frame_row_pixels[lx] : face_row[lx];
        }
    }
}

std::size_t bytes_for(g::Area device)
{
    return std::size_t{4} * static_cast<std::size_t>(device.width) * static_cast<std::size_t>(device.height);
}

const wl_buffer_listener spare_listener{
    .release = [](void* data, wl_buffer*) { *static_cast<bool*>(data) = false; },
};

} // namespace

// Shared memory the compositor maps too: a file of `bytes` in memory, mapped here.
struct WaylandFrames::Memory {
    int fd = -1;
    void* pixels = MAP_FAILED;
    std::size_t bytes = 0;

    explicit Memory(std::size_t size) : bytes(size)
    {
        fd = memfd_create("kavrel-frames", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0 ||
            (pixels = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) == MAP_FAILED)
            throw std::runtime_error("no shared memory for the frames");
    }
    ~Memory()
    {
        if (pixels != MAP_FAILED)
            munmap(pixels, bytes);
        if (fd >= 0)
            close(fd);
    }
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;
};

WaylandFrames::WaylandFrames(wl_display* display, wl_shm* shm, wl_surface* surface, wp_viewport* viewport,
                             std::span<const std::span<const unsigned char>> files, const Sizes& sizes)
    : display_(display), shm_(shm), surface_(surface), viewport_(viewport), files_(files)
{
    draw_holders(sizes, true);
}

WaylandFrames::~WaylandFrames()
{
    free_holders();
    for (const auto& spare : spares_)
        wl_buffer_destroy(spare->buffer);
}

std::size_t WaylandFrames::bytes() const
{
    std::size_t total = holders_.memory ? holders_.memory->bytes : 0;
    for (const auto& spare : spares_)
        total += spare->memory->bytes;
    return total;
}

wl_buffer* WaylandFrames::make_buffer(Memory& memory, std::size_t offset, g::Area size)
{
    wl_shm_pool* pool = wl_shm_create_pool(shm_, memory.fd, static_cast<int32_t>(memory.bytes));
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, static_cast<int32_t>(offset), size.width, size.height,
                                                  size.width * 4, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool); // the buffer keeps what it needs of it
    return buffer;
}

void WaylandFrames::draw_holders(const Sizes& sizes, bool all)
{
    // The old buffers go before the new ones are drawn, so that the two sets never
    // take memory together: the compositor keeps its own mapping of a buffer it
    // still shows, and the memory is not touched again.
    free_holders();
    holders_.sizes = sizes;
    holders_.memory = std::make_unique<Memory>(bytes_for(sizes.device) * files_.size());
    holders_.buffers.assign(files_.size(), nullptr);
    if (!all)
        return;
    std::vector<std::uint32_t> frame(std::size_t{g::frame_width} * g::frame_height);
    for (std::size_t i = 0; i < files_.size(); ++i) {
        decode_frame(files_, i, frame.data());
        draw_holder(i, frame.data());
    }
}

// Draws frame `index` into its place in the holders' memory, a page untouched until
// then, and makes its buffer.
wl_buffer* WaylandFrames::draw_holder(std::size_t index, const std::uint32_t* frame)
{
    const std::size_t bytes = bytes_for(holders_.sizes.device);
    draw_client(reinterpret_cast<std::uint32_t*>(static_cast<char*>(holders_.memory->pixels) + index * bytes),
                holders_.sizes.device, g::fixed_client, frame);
    return holders_.buffers[index] = make_buffer(*holders_.memory, index * bytes, holders_.sizes.device);
}

void WaylandFrames::free_holders()
{
    for (wl_buffer* buffer : holders_.buffers) {
        if (!buffer)
            continue;
        if (buffer == attached_)
            attached_ = nullptr;
        wl_buffer_destroy(buffer);
    }
    holders_.buffers.clear();
    holders_.memory.reset();
}

const std::uint32_t* WaylandFrames::frame_pixels(int index)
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
    spare->memory = std::make_unique<Memory>(bytes_for(sizes.device));
    spare->buffer = make_buffer(*spare->memory, 0, sizes.device);
    wl_buffer_add_listener(spare->buffer, &spare_listener, &spare->busy);
    spares_.push_back(std::move(spare));
    return *spares_.back();
}

void WaylandFrames::attach(wl_buffer* buffer, const Sizes& sizes)
{
    wl_surface_attach(surface_, buffer, 0, 0);
    if (sizes.buffer_scale > 0) {
        wl_surface_set_buffer_scale(surface_, sizes.buffer_scale);
        if (viewport_ && attached_sizes_.buffer_scale == 0)
            wp_viewport_set_destination(viewport_, -1, -1);
    } else {
        wl_surface_set_buffer_scale(surface_, 1);
        wp_viewport_set_destination(viewport_, sizes.logical.width, sizes.logical.height);
    }
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(surface_)) >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION)
        wl_surface_damage_buffer(surface_, 0, 0, INT32_MAX, INT32_MAX);
    else
        wl_surface_damage(surface_, 0, 0, INT32_MAX, INT32_MAX);
    wl_surface_commit(surface_);
    wl_display_flush(display_); // never waits: a lost compositor shows at the next read
    attached_ = buffer;
    attached_sizes_ = sizes;
}

void WaylandFrames::show(int frame, const Sizes& sizes)
{
    if (frame >= 0 && sizes.logical == g::fixed_client) {
        // After a change of scale each frame is drawn as it is first shown, so the
        // frame on screen follows the change at once.
        if (holders_.sizes != sizes) {
            draw_holders(sizes, false);
            // The spares of the old scale go too; the compositor keeps its own
            // mapping of one it still shows.
            std::erase_if(spares_, [&](const std::unique_ptr<Spare>& spare) {
                const bool stale = spare->sizes.device != sizes.device;
                if (stale) {
                    if (spare->buffer == attached_)
                        attached_ = nullptr;
                    wl_buffer_destroy(spare->buffer);
                }
                return stale;
            });
        }
        const auto index = static_cast<std::size_t>(frame);
        wl_buffer* buffer = holders_.buffers[index];
        attach(buffer ? buffer : draw_holder(index, frame_pixels(frame)), sizes);
        return;
    }
    Spare& spare = spare_for(sizes);
    draw_client(static_cast<std::uint32_t*>(spare.memory->pixels), sizes.device, sizes.logical,
                frame >= 0 ? frame_pixels(frame) : nullptr);
    spare.busy = true;
    attach(spare.buffer, sizes);
}

} // namespace kavrel
