// Frames as the compositor's shared-memory buffers: each frame is drawn once into a
// wl_shm buffer of the window's size in device pixels, face and sunken edge included,
// and showing it is an attach, a damage and a commit on the window's surface. No copy
// in the player, no renderer, no GL. The 24 buffers are the frames' only pixels in the
// process; after a change of the scale each is drawn anew at the new size as it is
// first shown, and the old ones go.
//
// At any other size (full screen, or before the first frame) a picture goes into one
// of a few buffers of that size, each with the face and edge drawn once: only the
// frame's area is copied in from the frame's buffer and damaged. When the compositor
// holds all of them, the picture waits for one it releases instead of taking more
// memory; the buffers of a size go once the window leaves it.
#pragma once

#include "client_drawing.h"
#include "geometry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct wl_buffer;
struct wl_display;
struct wl_shm;
struct wl_surface;
struct wp_viewport;

namespace kavrel {

// The window's size in its logical units, and in device pixels: at a whole scale s
// the buffer scale s, every pixel of the logical size an exact s x s block; at a
// fractional one a buffer of the device size with a viewport that shows it at the
// logical size (buffer_scale 0).
struct Sizes {
    geometry::Area logical = geometry::fixed_client, device = geometry::fixed_client;
    int buffer_scale = 1;
    bool operator==(const Sizes&) const = default;
};

class WaylandFrames {
public:
    // `viewport` may be none where the compositor offers no wp_viewporter: then only
    // whole scales come. Throws as decode_frame does when a frame does not decode.
    WaylandFrames(wl_display* display, wl_shm* shm, wl_surface* surface, wp_viewport* viewport,
                  std::span<const std::span<const unsigned char>> files, const Sizes& sizes);
    ~WaylandFrames();
    WaylandFrames(const WaylandFrames&) = delete;
    WaylandFrames& operator=(const WaylandFrames&) = delete;

    // Shows frame `frame` (-1: the face alone, before the first frame) at `sizes`,
    // with the sizes' scale, and commits; or, where the compositor holds every buffer
    // of the size, as soon as it releases one (a later show takes its place).
    void show(int frame, const Sizes& sizes);
    // Calls `attached` once the picture last shown is attached: at once where it is,
    // else as it goes out, or never where a later picture takes its place.
    void when_attached(std::function<void()> attached);
    // The frames' shared memory, in bytes.
    std::size_t bytes() const;

private:
    struct Memory;
    struct Holders {
        Sizes sizes;
        std::unique_ptr<Memory> memory;
        std::vector<wl_buffer*> buffers;
    };
    // A buffer for anything else (the face before the first frame, a size forced on
    // the window): the face and edge drawn as it is made, the frame's area for each
    // picture; reused once the compositor releases it.
    struct Canvas {
        WaylandFrames* frames = nullptr;
        Sizes sizes;
        std::unique_ptr<Memory> memory;
        wl_buffer* buffer = nullptr;
        bool busy = false;
        int frame = -1; // in its frame's area; -1 for the face
    };
    // At most this many canvases of a size: the compositor holds one or two.
    static constexpr std::size_t most_canvases = 3;
    struct Waiting {
        int frame;
        Sizes sizes;
    };

    // New holders at `sizes`, every frame drawn, or (all false) none yet.
    void draw_holders(const Sizes& sizes, bool all);
    wl_buffer* draw_holder(std::size_t index, const std::uint32_t* frame);
    wl_buffer* holder(int frame);
    std::uint32_t* holder_pixels(std::size_t index) const;
    std::span<std::uint32_t, margin_words> margin(std::size_t index);
    void free_holders();
    void free_canvases(const Sizes* keep);
    Canvas* canvas_for(int frame, const Sizes& sizes);
    void released();
    const std::uint32_t* frame_pixels(int index);
    wl_buffer* make_buffer(Memory& memory, std::size_t offset, geometry::Area size);
    void attach(wl_buffer* buffer, const Sizes& sizes, int frame, bool frame_area_only);

    wl_display* display_;
    wl_shm* shm_;
    wl_surface* surface_;
    wp_viewport* viewport_;
    std::span<const std::span<const unsigned char>> files_;
    Holders holders_;
    std::vector<std::uint32_t> margins_; // each frame's part the fixed window does not show
    std::vector<std::unique_ptr<Canvas>> canvases_;
    std::optional<Waiting> waiting_;
    std::function<void()> on_attached_;
    std::vector<std::uint32_t> decoded_; // one frame, for a holder drawn after a change of scale
    int decoded_index_ = -1;
    wl_buffer* attached_ = nullptr;
    Sizes attached_sizes_;
    int on_attached_frame_ = -1;
};

} // namespace kavrel
