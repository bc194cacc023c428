/*
 * Ray tests for the generator's solids, each solving a quadratic or slab test for the nearest
 * positive distance along the ray. A hit farther than the caller's t, behind the origin or at zero
 * changes nothing, so callers chain tests on one t to keep the nearest. The sphere, cylinder and
 * capsule formulas take the ray direction as unit length.
 */
#include "intersect.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr double no_hit = std::numeric_limits<double>::infinity();
}

void sphere_hit(const Ray& ray, Vec3 centre, double r, double& t, Vec3& n) {
    const Vec3 oc = ray.origin - centre;
    const double b = dot(oc, ray.dir);
    // h is a quarter of the discriminant. For example, origin (0,0,5), direction (0,0,-1), unit
    // sphere at zero: b = -5, h = 1, near = 4.
    const double h = b * b - (dot(oc, oc) - r * r);
    if (h < 0) return;
    const double near = -b - std::sqrt(h);
    // Only the nearer root is tried, so a ray starting inside the sphere misses.
    if (near <= 0 || near >= t) return;
    t = near;
    n = (ray.origin + ray.dir * near - centre) * (1 / r);
}

void box_hit(const Ray& ray, Vec3 lo, Vec3 hi, double& t, Vec3& n) {
    const double o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const double d[3] = {ray.dir.x, ray.dir.y, ray.dir.z};
    const double a[3] = {lo.x, lo.y, lo.z}, b[3] = {hi.x, hi.y, hi.z};
    // Slab method: enter is the latest entry over the three axes and leave the earliest exit.
    double enter = -no_hit, leave = no_hit;
    int axis = 0;
    double side = 0;
    for (int i = 0; i < 3; ++i) {
        // A ray parallel to this axis can only hit when its origin lies between the two faces.
        if (d[i] == 0) {
            if (o[i] < a[i] || o[i] > b[i]) return;
            continue;
        }
        double t0 = (a[i] - o[i]) / d[i], t1 = (b[i] - o[i]) / d[i];
        const double facing = d[i] > 0 ? -1 : 1;  // the slab face the ray enters through
        if (t0 > t1) std::swap(t0, t1);
        // The axis that sets the final entry is the face struck, and side points back against the
        // ray.
        if (t0 > enter) enter = t0, axis = i, side = facing;
        leave = std::min(leave, t1);
    }
    // An origin inside the box gives enter <= 0 and counts as a miss.
    if (enter > leave || enter <= 0 || enter >= t) return;
    t = enter;
    n = {axis == 0 ? side : 0, axis == 1 ? side : 0, axis == 2 ? side : 0};
}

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
    // y within (0, baba) puts the side root between the end planes.
    if (y > 0 && y < baba) {
        if (s <= 0 || s >= t) return;
        t = s;
        n = (oc + ray.dir * s - ba * (y / baba)) * (1 / r);
        on_end = false;
        return;
    }
    // Otherwise try the end plane on the side the root fell past; the check below keeps the plane
    // point within the radius.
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
    // Past the segment the surface is the end sphere on that side.
    sphere_hit(ray, y <= 0 ? a : b, r, t, n);  // the rounded ends
}
