// A tiny 3-vector and 3x3 rotation, enough for a ray caster.
#pragma once

#include <cmath>

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

constexpr Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
constexpr Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
constexpr Vec3 operator*(double s, Vec3 a) { return a * s; }
constexpr Vec3 mul(Vec3 a, Vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }  // per channel
constexpr double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// std::sqrt is correctly rounded by IEEE 754, so it gives the same bits everywhere;
// the renderer uses no other library maths for that reason.
inline double length(Vec3 a) { return std::sqrt(dot(a, a)); }
inline Vec3 normalize(Vec3 a) { return a * (1.0 / length(a)); }

// Two unit vectors at right angles to each other and to the unit vector n.
inline void perpendiculars(Vec3 n, Vec3& u, Vec3& w) {
    Vec3 other = (n.x * n.x < 0.5) ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    u = normalize(cross(n, other));
    w = cross(n, u);
}

// A point on the unit circle, as cosine and sine.
struct Turn {
    double c = 1, s = 0;
};

constexpr Turn operator*(Turn a, Turn b) { return {a.c * b.c - a.s * b.s, a.s * b.c + a.c * b.s}; }

// k steps of 15 degrees, built from the exact values of cos and sin 15 degrees so that
// every machine computes the same bits (a libm sin/cos may differ in the last place).
inline Turn turn_15(int k) {
    const double r6 = std::sqrt(6.0), r2 = std::sqrt(2.0);
    const Turn step{(r6 + r2) / 4, (r6 - r2) / 4};
    k = ((k % 24) + 24) % 24;
    Turn t;
    for (int i = 0; i < k; ++i) t = t * step;
    return t;
}

struct Mat3 {
    Vec3 row[3];
};

constexpr Vec3 operator*(const Mat3& m, Vec3 v) { return {dot(m.row[0], v), dot(m.row[1], v), dot(m.row[2], v)}; }

constexpr Mat3 transpose(const Mat3& m) {
    return {{{m.row[0].x, m.row[1].x, m.row[2].x},
             {m.row[0].y, m.row[1].y, m.row[2].y},
             {m.row[0].z, m.row[1].z, m.row[2].z}}};
}

constexpr Mat3 operator*(const Mat3& a, const Mat3& b) {
    const Mat3 bt = transpose(b);
    Mat3 m;
    for (int i = 0; i < 3; ++i)
        m.row[i] = {dot(a.row[i], bt.row[0]), dot(a.row[i], bt.row[1]), dot(a.row[i], bt.row[2])};
    return m;
}

// Rotation about the unit axis k by the angle t (Rodrigues' formula).
constexpr Mat3 rotation(Vec3 k, Turn t) {
    const double c = t.c, s = t.s, v = 1 - c;
    return {{{c + v * k.x * k.x, v * k.x * k.y - s * k.z, v * k.x * k.z + s * k.y},
             {v * k.y * k.x + s * k.z, c + v * k.y * k.y, v * k.y * k.z - s * k.x},
             {v * k.z * k.x - s * k.y, v * k.z * k.y + s * k.x, c + v * k.z * k.z}}};
}
