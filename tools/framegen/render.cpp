// Casts rays through each pixel at the posed assembly and shades what they meet.
#include "render.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "scene.h"

namespace {

constexpr double no_hit = std::numeric_limits<double>::infinity();
constexpr int samples = 3;            // per pixel side on edges: 9 rays smooth them
constexpr double focal = 820;         // pixels per unit at unit distance
constexpr Vec3 lamp{-7, 8, 4};  // a lamp at the upper left, in front: faces shade across

struct Ray {
    Vec3 origin, dir;
};

struct Hit {
    double t = no_hit;
    Vec3 normal;
    Vec3 colour;
    int part = -1;  // which part, and which copy of a ring; -1 for none
    bool textured = false;
};

void sphere_hit(const Ray& ray, Vec3 centre, double r, double& t, Vec3& n) {
    const Vec3 oc = ray.origin - centre;
    const double b = dot(oc, ray.dir);
    const double h = b * b - (dot(oc, oc) - r * r);
    if (h < 0) return;
    const double near = -b - std::sqrt(h);
    if (near <= 0 || near >= t) return;
    t = near;
    n = (ray.origin + ray.dir * near - centre) * (1 / r);
}

void box_hit(const Ray& ray, Vec3 lo, Vec3 hi, double& t, Vec3& n) {
    const double o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const double d[3] = {ray.dir.x, ray.dir.y, ray.dir.z};
    const double a[3] = {lo.x, lo.y, lo.z}, b[3] = {hi.x, hi.y, hi.z};
    double enter = -no_hit, leave = no_hit;
    int axis = 0;
    double side = 0;
    for (int i = 0; i < 3; ++i) {
        if (d[i] == 0) {
            if (o[i] < a[i] || o[i] > b[i]) return;
            continue;
        }
        double t0 = (a[i] - o[i]) / d[i], t1 = (b[i] - o[i]) / d[i];
        const double facing = d[i] > 0 ? -1 : 1;  // the slab face the ray enters through
        if (t0 > t1) std::swap(t0, t1);
        if (t0 > enter) enter = t0, axis = i, side = facing;
        leave = std::min(leave, t1);
    }
    if (enter > leave || enter <= 0 || enter >= t) return;
    t = enter;
    n = {axis == 0 ? side : 0, axis == 1 ? side : 0, axis == 2 ? side : 0};
}

// Capped cylinder from a to b; on_end tells whether a flat end face was hit.
void cylinder_hit(const Ray& ray, Vec3 a, Vec3 b, double r, double& t, Vec3& n, bool& on_end) {
    const Vec3 ba = b - a, oc = ray.origin - a;
    const double baba = dot(ba, ba), bard = dot(ba, ray.dir), baoc = dot(ba, oc);
    const double k2 = baba - bard * bard;
    const double k1 = baba * dot(oc, ray.dir) - baoc * bard;
    const double k0 = baba * dot(oc, oc) - baoc * baoc - r * r * baba;
    double h = k1 * k1 - k2 * k0;
    if (h < 0) return;
    h = std::sqrt(h);
    double s = (-k1 - h) / k2;
    const double y = baoc + s * bard;  // along the axis, scaled by |ba|^2
    if (y > 0 && y < baba) {
        if (s <= 0 || s >= t) return;
        t = s;
        n = (oc + ray.dir * s - ba * (y / baba)) * (1 / r);
        on_end = false;
        return;
    }
    s = ((y < 0 ? 0 : baba) - baoc) / bard;
    if (std::abs(k1 + k2 * s) >= h || s <= 0 || s >= t) return;
    t = s;
    n = ba * ((y < 0 ? -1 : 1) / std::sqrt(baba));
    on_end = true;
}

void capsule_hit(const Ray& ray, Vec3 a, Vec3 b, double r, double& t, Vec3& n) {
    const Vec3 ba = b - a, oa = ray.origin - a;
    const double baba = dot(ba, ba), bard = dot(ba, ray.dir), baoa = dot(ba, oa);
    const double rdoa = dot(ray.dir, oa), oaoa = dot(oa, oa);
    const double k2 = baba - bard * bard;
    const double k1 = baba * rdoa - baoa * bard;
    const double k0 = baba * oaoa - baoa * baoa - r * r * baba;
    const double h = k1 * k1 - k2 * k0;
    if (h < 0) return;
    const double s = (-k1 - std::sqrt(h)) / k2;
    const double y = baoa + s * bard;
    if (y > 0 && y < baba) {
        if (s <= 0 || s >= t) return;
        t = s;
        n = (oa + ray.dir * s - ba * (y / baba)) * (1 / r);
        return;
    }
    sphere_hit(ray, y <= 0 ? a : b, r, t, n);  // the rounded ends
}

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

Hit cast(const Ray& ray) {
    Hit hit;
    int id = 0;
    for (const Part& part : parts) {
        if (part.copies > 1)
            ring_hit(part, id, ray, hit);
        else
            part_hit(part, id, ray, hit);
        id += part.copies;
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

// Rays that miss the assembly's bounding sphere see only the black background.
bool near_assembly(Vec3 view, Vec3 centre) {
    constexpr double reach = 4.3;  // radius that holds every part
    const double along = dot(view, centre);
    return dot(centre, centre) - along * along < reach * reach;
}

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 1.0) * 255 + 0.5); }

struct Sample {
    Vec3 colour;
    int part = -1;
    bool textured = false;
};

// The fixed viewer at the origin looking down -z, and the posed assembly in front of it.
struct Camera {
    Mat3 to_assembly, to_camera;
    Vec3 centre;

    // One ray through the point (px, py) of the picture, in pixels from the top left.
    Sample sample(double px, double py) const {
        const Vec3 view = normalize({(px - frame_width / 2.0) / focal, -(py - frame_height / 2.0) / focal, -1});
        if (!near_assembly(view, centre)) return {};
        const Hit hit = cast({to_assembly * (-centre), to_assembly * view});
        if (hit.t == no_hit) return {};  // black background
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

}  // namespace

Image render_frame(int frame) {
    const Pose p = pose(frame);
    const Camera camera{transpose(p.rotation), p.rotation, p.centre};
    const int w = frame_width, h = frame_height;

    // First one ray through each pixel centre, remembering which part it met.
    std::vector<Sample> centre(static_cast<std::size_t>(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) centre[static_cast<std::size_t>(y * w + x)] = camera.sample(x + 0.5, y + 0.5);

    // Then many rays only where the pixel holds an edge or fine texture.
    Image image;
    image.rgb.resize(static_cast<std::size_t>(w * h * 3));
    std::size_t out = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Sample& s = centre[static_cast<std::size_t>(y * w + x)];
            bool edge = s.textured;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = std::clamp(x + dx, 0, w - 1), ny = std::clamp(y + dy, 0, h - 1);
                    edge = edge || centre[static_cast<std::size_t>(ny * w + nx)].part != s.part;
                }
            const Vec3 c = edge ? camera.supersample(x, y) : s.colour;
            image.rgb[out++] = to_byte(c.x);
            image.rgb[out++] = to_byte(c.y);
            image.rgb[out++] = to_byte(c.z);
        }
    }
    return image;
}
