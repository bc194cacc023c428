// Casts rays through each pixel at the posed assembly and shades what they meet.
#include "render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "intersect.h"
#include "scene.h"

namespace {

constexpr double no_hit = std::numeric_limits<double>::infinity();
constexpr int samples = 3;            // per pixel side on edges: 9 rays smooth them
constexpr double focal = 790;         // pixels per unit at unit distance
constexpr Vec3 lamp{-4, 8, 7};  // a lamp at the upper left, in front: faces shade across

struct Hit {
    double t = no_hit;
    Vec3 normal;
    Vec3 colour;
    int part = -1;  // which part, and which copy of a ring; -1 for none
    bool textured = false;
};

// Straight knurling: ridges around the axis tilt the normal and darken the grooves.
void knurl(const Part& part, Vec3 point, Vec3& n, Vec3& c) {
    constexpr int ridges = 36;
    const Vec3 axis = normalize(part.b - part.a);
    Vec3 u, w;
    perpendiculars(axis, u, w);
    const Vec3 p = point - part.a;
    const Turn around = {dot(p, u) / part.radius, dot(p, w) / part.radius};
    Turn ridge;  // the angle around the axis times the number of ridges
    for (int i = 0; i < ridges; ++i) ridge = ridge * around;
    const Vec3 tangent = w * around.c - u * around.s;
    n = normalize(n + tangent * (0.8 * ridge.s));
    c = c * (0.8 + 0.2 * ridge.c);
}

// A cheap test against a sphere around the part, so most parts cost a few multiplies.
// The squared radius is a loose bound that needs no square root: (h + r)^2 <= 2 (h^2 + r^2).
bool may_hit(const Part& part, const Ray& ray) {
    const Vec3 half = (part.b - part.a) * 0.5;
    const double r = part.radius;
    const double reach2 = part.shape == Shape::Box ? dot(half, half) : 2 * (dot(half, half) + r * r);
    const Vec3 oc = ray.origin - (part.a + half);
    const double b = dot(oc, ray.dir);
    return b * b - (dot(oc, oc) - reach2) >= 0;
}

void part_hit(const Part& part, int id, const Ray& ray, Hit& hit) {
    if (!may_hit(part, ray)) return;
    double t = hit.t;
    Vec3 n;
    bool on_end = false;
    switch (part.shape) {
        case Shape::Box: box_hit(ray, part.a, part.b, t, n); break;
        case Shape::Sphere: sphere_hit(ray, part.a, part.radius, t, n); break;
        case Shape::Capsule: capsule_hit(ray, part.a, part.b, part.radius, t, n); break;
        case Shape::Cylinder: cylinder_hit(ray, part.a, part.b, part.radius, t, n, on_end); break;
    }
    if (t >= hit.t) return;
    hit.t = t;
    hit.normal = n;
    hit.colour = on_end ? part.end_colour : part.colour;
    hit.part = id;
    hit.textured = part.finish == Finish::Knurled && !on_end;
    if (hit.textured) knurl(part, ray.origin + ray.dir * t, hit.normal, hit.colour);
}

// A ring of copies around the line a-b; an enclosing cylinder skips the ring when missed.
void ring_hit(const Part& part, int id, const Ray& ray, Hit& hit) {
    double t = hit.t;
    Vec3 n;
    bool on_end = false;
    cylinder_hit(ray, part.a, part.b, part.ring_radius + part.radius, t, n, on_end);
    if (t >= hit.t) return;
    Vec3 u, w;
    perpendiculars(normalize(part.b - part.a), u, w);
    const Turn step = turn_15(24 / part.copies);
    Turn at;
    for (int i = 0; i < part.copies; ++i, at = at * step) {
        Part copy = part;
        const Vec3 offset = (u * at.c + w * at.s) * part.ring_radius;
        copy.a = part.a + offset;
        copy.b = part.b + offset;
        part_hit(copy, id + i, ray, hit);
    }
}

// The parts a ray may meet, by index into parts, and the id of each part's first copy.
using PartList = std::vector<int>;

constexpr auto first_ids = [] {
    std::array<int, std::size(parts)> ids{};
    for (std::size_t i = 1; i < ids.size(); ++i) ids[i] = ids[i - 1] + parts[i - 1].copies;
    return ids;
}();

Hit cast(const Ray& ray, const PartList& candidates) {
    Hit hit;
    for (int index : candidates) {
        const Part& part = parts[index];
        if (part.copies > 1)
            ring_hit(part, first_ids[static_cast<std::size_t>(index)], ray, hit);
        else
            part_hit(part, first_ids[static_cast<std::size_t>(index)], ray, hit);
    }
    return hit;
}

// Diffuse light plus a soft highlight; the light and the viewer are fixed in camera space.
Vec3 shade(const Hit& hit, Vec3 normal, Vec3 view) {
    const Vec3 light = normalize(lamp - view * hit.t);
    const double diffuse = std::max(0.0, dot(normal, light));
    const Vec3 half = normalize(light - view);
    double highlight = std::max(0.0, dot(normal, half));
    for (int i = 0; i < 5; ++i) highlight *= highlight;  // power 32, without pow()
    return hit.colour * (0.28 + 0.72 * diffuse) + Vec3{1, 1, 1} * (0.35 * highlight);
}

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 1.0) * 255 + 0.5); }

struct Sample {
    Vec3 colour;
    int part = -1;
    bool textured = false;
};

// The picture is cut into square tiles; each keeps the parts whose outline may reach
// into it, so a ray tests only a few parts.
constexpr int tile = 16;
constexpr int tiles_across = frame_width / tile, tiles_down = frame_height / tile;

struct ScreenBox {
    double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
};

// A box in assembly space around the part, corners lo and hi.
void part_bounds(const Part& part, Vec3& lo, Vec3& hi) {
    const double r = part.radius + part.ring_radius;
    lo = {std::min(part.a.x, part.b.x) - r, std::min(part.a.y, part.b.y) - r, std::min(part.a.z, part.b.z) - r};
    hi = {std::max(part.a.x, part.b.x) + r, std::max(part.a.y, part.b.y) + r, std::max(part.a.z, part.b.z) + r};
}

// The fixed viewer at the origin looking down -z, and the posed assembly in front of it.
struct Camera {
    Mat3 to_assembly, to_camera;
    Vec3 centre;
    std::vector<PartList> tiles = std::vector<PartList>(tiles_across * tiles_down);

    // The picture of the part's bounding box holds the picture of the part.
    ScreenBox outline(const Part& part) const {
        Vec3 lo, hi;
        part_bounds(part, lo, hi);
        ScreenBox box;
        for (int corner = 0; corner < 8; ++corner) {
            const Vec3 p = to_camera * Vec3{corner & 1 ? hi.x : lo.x, corner & 2 ? hi.y : lo.y, corner & 4 ? hi.z : lo.z};
            const Vec3 c = p + centre;
            const double px = frame_width / 2.0 + focal * c.x / -c.z, py = frame_height / 2.0 - focal * c.y / -c.z;
            box = {std::min(box.left, px), std::min(box.top, py), std::max(box.right, px), std::max(box.bottom, py)};
        }
        return box;
    }

    void sort_parts_into_tiles() {
        for (int index = 0; index < static_cast<int>(std::size(parts)); ++index) {
            const ScreenBox box = outline(parts[index]);
            for (int ty = 0; ty < tiles_down; ++ty)
                for (int tx = 0; tx < tiles_across; ++tx)
                    if (box.right >= tx * tile && box.left <= (tx + 1) * tile && box.bottom >= ty * tile &&
                        box.top <= (ty + 1) * tile)
                        tiles[static_cast<std::size_t>(ty * tiles_across + tx)].push_back(index);
        }
    }

    // One ray through the point (px, py) of the picture, in pixels from the top left.
    Sample sample(double px, double py) const {
        const int tx = std::min(static_cast<int>(px) / tile, tiles_across - 1);
        const int ty = std::min(static_cast<int>(py) / tile, tiles_down - 1);
        const PartList& candidates = tiles[static_cast<std::size_t>(ty * tiles_across + tx)];
        if (candidates.empty()) return {};  // black background
        const Vec3 view = normalize({(px - frame_width / 2.0) / focal, -(py - frame_height / 2.0) / focal, -1});
        const Hit hit = cast({to_assembly * (-centre), to_assembly * view}, candidates);
        if (hit.t == no_hit) return {};
        return {shade(hit, to_camera * hit.normal, view), hit.part, hit.textured};
    }

    Vec3 supersample(int x, int y) const {
        Vec3 sum;
        for (int sy = 0; sy < samples; ++sy)
            for (int sx = 0; sx < samples; ++sx)
                sum = sum + sample(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples).colour;
        return sum * (1.0 / (samples * samples));
    }
};

// Whether the pixel's ray met another part than one of its eight neighbours' rays.
bool on_edge(const std::vector<Sample>& centres, int x, int y) {
    const int part = centres[static_cast<std::size_t>(y * frame_width + x)].part;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int nx = std::clamp(x + dx, 0, frame_width - 1), ny = std::clamp(y + dy, 0, frame_height - 1);
            if (centres[static_cast<std::size_t>(ny * frame_width + nx)].part != part) return true;
        }
    return false;
}

}  // namespace

Image render_frame(int frame) {
    const Pose p = pose(frame);
    Camera camera{transpose(p.rotation), p.rotation, p.centre};
    camera.sort_parts_into_tiles();

    // First one ray through each pixel centre, remembering which part it met.
    std::vector<Sample> centres;
    centres.reserve(frame_width * frame_height);
    for (int y = 0; y < frame_height; ++y)
        for (int x = 0; x < frame_width; ++x) centres.push_back(camera.sample(x + 0.5, y + 0.5));

    // Then many rays only where the pixel holds an edge or fine texture.
    Image image;
    image.rgb.reserve(frame_width * frame_height * 3);
    for (int y = 0; y < frame_height; ++y) {
        for (int x = 0; x < frame_width; ++x) {
            const Sample& s = centres[static_cast<std::size_t>(y * frame_width + x)];
            const Vec3 c = s.textured || on_edge(centres, x, y) ? camera.supersample(x, y) : s.colour;
            for (double channel : {c.x, c.y, c.z}) image.rgb.push_back(to_byte(channel));
        }
    }
    return image;
}
