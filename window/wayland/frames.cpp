// At a fractional scale (125 %, 150 %, 175 %) the buffer is the window's size in
// device pixels and the 512 x 384 picture is resampled into it, nearest neighbour:
// each frame pixel a block of one or two device pixels, sharp, the whole frame and
// edge in the window; a viewport shows the buffer at the window's logical size. (A
// buffer at the next whole scale, reduced by the compositor, would be smoothed on
// every picture by the compositor; this way it copies the buffer as it is.)
//
// A full-screen picture costs a copy of the frame's area from the frame's buffer, a
// few rows of memcpy at a whole scale: the frames are never decoded again, and the
// compositor reads only the damaged area.
//
// Frame callbacks are never asked for: a hidden window gets none, and nothing waits
// here.
#include "frames.h"

#include "client_drawing.h"
#include "frame_pixels.h"

#include "viewporter-client-protocol.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace kavrel {

namespace g = geometry;

namespace {

std::size_t bytes_for(g::Area device)
{
    return std::size_t{4} * static_cast<std::size_t>(device.width) * static_cast<std::size_t>(device.height);
}

// The window at its fixed size at the scale of `sizes`: where the frames' buffers are
// drawn, whatever size the window has.
Sizes fixed_for(const Sizes& sizes)
{
    if (sizes.logical == g::fixed_client)
        return sizes;
    Sizes fixed{g::fixed_client, g::scaled(g::fixed_client, std::max(1, sizes.buffer_scale)), sizes.buffer_scale};
    if (sizes.buffer_scale == 0) { // the device size over the logical one, rounded as the window's is
        const auto across = [](int fixed_length, int device, int logical) {
            return std::max(fixed_length, static_cast<int>((2LL * fixed_length * device + logical) / (2LL * logical)));
        };
        fixed.device = {across(g::client_width, sizes.device.width, sizes.logical.width),
                        across(g::client_height, sizes.device.height, sizes.logical.height)};
    }
    return fixed;
}

} // namespace

// Shared memory the compositor maps too: a file of `bytes` in memory, mapped here.
struct WaylandFrames::Memory {
    int fd = -1;
    void* pixels = MAP_FAILED;
    std::size_t bytes = 0;

    // `populate`: every page at once, for memory about to be written whole (far
    // cheaper than a fault a page).
    explicit Memory(std::size_t size, bool populate = false) : bytes(size)
    {
        fd = memfd_create("kavrel-frames", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0 ||
            (pixels = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | (populate ? MAP_POPULATE : 0), fd, 0)) ==
                MAP_FAILED)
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
    : display_(display), shm_(shm), surface_(surface), viewport_(viewport), files_(files),
      margins_(files.size() * margin_words)
{
    draw_holders(fixed_for(sizes), true);
}

WaylandFrames::~WaylandFrames()
{
    free_holders();
    free_canvases(nullptr);
}

std::size_t WaylandFrames::bytes() const
{
    std::size_t total = holders_.memory ? holders_.memory->bytes : 0;
    for (const auto& canvas : canvases_)
        total += canvas->memory->bytes;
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
        keep_margin(frame.data(), margin(i));
        draw_holder(i, frame.data());
    }
}

// Draws frame `index` into its place in the holders' memory, a page untouched until
// then, and makes its buffer.
wl_buffer* WaylandFrames::draw_holder(std::size_t index, const std::uint32_t* frame)
{
    draw_client(holder_pixels(index), holders_.sizes.device, g::fixed_client, frame);
    return holders_.buffers[index] =
               make_buffer(*holders_.memory, index * bytes_for(holders_.sizes.device), holders_.sizes.device);
}

// Where frame `index` is drawn in the holders' memory.
std::uint32_t* WaylandFrames::holder_pixels(std::size_t index) const
{
    return reinterpret_cast<std::uint32_t*>(static_cast<char*>(holders_.memory->pixels) +
                                            index * bytes_for(holders_.sizes.device));
}

std::span<std::uint32_t, margin_words> WaylandFrames::margin(std::size_t index)
{
    return std::span<std::uint32_t, margin_words>(margins_.data() + index * margin_words, margin_words);
}

// Frame `frame`'s buffer, drawn where it is first needed after a change of scale.
wl_buffer* WaylandFrames::holder(int frame)
{
    const auto index = static_cast<std::size_t>(frame);
    wl_buffer* buffer = holders_.buffers[index];
    return buffer ? buffer : draw_holder(index, frame_pixels(frame));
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

// The canvases of every size but `keep`'s (none: all) go, those the compositor still
// holds too: it keeps its own mapping of a buffer it shows.
void WaylandFrames::free_canvases(const Sizes* keep)
{
    std::erase_if(canvases_, [&](const std::unique_ptr<Canvas>& canvas) {
        if (keep && canvas->sizes.device == keep->device)
            return false;
        if (canvas->buffer == attached_)
            attached_ = nullptr;
        wl_buffer_destroy(canvas->buffer);
        return true;
    });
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

// A canvas of `sizes` the compositor does not hold, one that has `frame` already
// where there is one; a new one while there are fewer than most_canvases; else none.
WaylandFrames::Canvas* WaylandFrames::canvas_for(int frame, const Sizes& sizes)
{
    static const wl_buffer_listener listener{
        .release = [](void* data, wl_buffer*) {
            auto& canvas = *static_cast<Canvas*>(data);
            canvas.busy = false;
            canvas.frames->released();
        },
    };
    Canvas* free = nullptr;
    for (const auto& canvas : canvases_) {
        if (canvas->busy)
            continue;
        if (canvas->frame == frame)
            return canvas.get();
        free = free ? free : canvas.get();
    }
    if (free || canvases_.size() >= most_canvases)
        return free;
    auto canvas = std::make_unique<Canvas>();
    canvas->frames = this;
    canvas->sizes = sizes;
    canvas->memory = std::make_unique<Memory>(bytes_for(sizes.device), true);
    // A copy of another canvas of the size (the compositor only reads it) costs less
    // than drawing the face anew.
    if (!canvases_.empty()) {
        std::memcpy(canvas->memory->pixels, canvases_.front()->memory->pixels, canvas->memory->bytes);
        canvas->frame = canvases_.front()->frame;
    } else {
        draw_client(static_cast<std::uint32_t*>(canvas->memory->pixels), sizes.device, sizes.logical, nullptr);
    }
    canvas->buffer = make_buffer(*canvas->memory, 0, sizes.device);
    wl_buffer_add_listener(canvas->buffer, &listener, canvas.get());
    canvases_.push_back(std::move(canvas));
    return canvases_.back().get();
}

// A picture that waited for a buffer goes out in the one the compositor gave back.
void WaylandFrames::released()
{
    if (waiting_) {
        const Waiting waiting = *waiting_;
        show(waiting.frame, waiting.sizes);
    }
}

void WaylandFrames::attach(wl_buffer* buffer, const Sizes& sizes, int frame, bool frame_area_only)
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
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(surface_)) >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION) {
        if (const FrameArea area = frame_area(sizes.device, sizes.logical); frame_area_only)
            wl_surface_damage_buffer(surface_, area.columns.first, area.rows.first, area.columns.end - area.columns.first,
                                     area.rows.end - area.rows.first);
        else
            wl_surface_damage_buffer(surface_, 0, 0, INT32_MAX, INT32_MAX);
    } else {
        wl_surface_damage(surface_, 0, 0, INT32_MAX, INT32_MAX);
    }
    wl_surface_commit(surface_);
    wl_display_flush(display_); // never waits: a lost compositor shows at the next read
    attached_ = buffer;
    attached_sizes_ = sizes;
    if (on_attached_ && frame == on_attached_frame_) {
        const std::function<void()> attached = std::move(on_attached_);
        on_attached_ = nullptr;
        attached();
    }
}

void WaylandFrames::when_attached(std::function<void()> attached)
{
    if (!waiting_) {
        attached();
        return;
    }
    on_attached_ = std::move(attached);
    on_attached_frame_ = waiting_->frame;
}

void WaylandFrames::show(int frame, const Sizes& sizes)
{
    waiting_.reset();
    if (on_attached_ && frame != on_attached_frame_)
        on_attached_ = nullptr; // that picture never went out
    // After a change of scale each frame is drawn as it is first needed, so the frame
    // on screen follows the change at once.
    if (const Sizes fixed = fixed_for(sizes); holders_.sizes != fixed)
        draw_holders(fixed, false);
    if (frame >= 0 && sizes.logical == g::fixed_client) {
        attach(holder(frame), sizes, frame, false);
        free_canvases(nullptr);
        return;
    }
    free_canvases(&sizes);
    Canvas* canvas = canvas_for(frame, sizes);
    if (!canvas) {
        waiting_ = Waiting{frame, sizes};
        return;
    }
    // The face and edge outside the frame's area are the same in every canvas of a
    // size, so after one of them only the frame's area changes.
    const bool frame_area_only =
        attached_sizes_ == sizes && std::any_of(canvases_.begin(), canvases_.end(), [&](const auto& other) {
            return other->buffer == attached_;
        });
    if (canvas->frame != frame) {
        auto* pixels = static_cast<std::uint32_t*>(canvas->memory->pixels);
        if (frame >= 0) {
            holder(frame);
            const auto index = static_cast<std::size_t>(frame);
            copy_frame_area(pixels, sizes.device, sizes.logical,
                            {holder_pixels(index), holders_.sizes.device, margin(index)});
        } else {
            draw_client(pixels, sizes.device, sizes.logical, nullptr);
        }
        canvas->frame = frame;
    }
    canvas->busy = true;
    attach(canvas->buffer, sizes, frame, frame_area_only);
}

} // namespace kavrel
