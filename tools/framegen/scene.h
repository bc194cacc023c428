// The mechanical assembly as a table of parts, and where it stands in each frame.
#pragma once

#include "vec.h"

enum class Shape { Box, Cylinder, Sphere, Capsule };
enum class Finish { Smooth, Knurled };

// One solid. A box spans the corners a and b; a cylinder or capsule runs from a to b
// with the given radius; a sphere sits at a. A part with copies > 1 is repeated around
// the line a-b at ring_radius (the needles of a bearing).
struct Part {
    Shape shape;
    Vec3 a, b;
    double radius;
    Vec3 colour;
    Vec3 end_colour;  // the flat end faces of a cylinder
    Finish finish = Finish::Smooth;
    int copies = 1;
    double ring_radius = 0;
};

namespace colour {
constexpr Vec3 light_blue{0.55, 0.72, 0.92};
constexpr Vec3 beige{0.90, 0.80, 0.60};
constexpr Vec3 red{0.85, 0.12, 0.10};
constexpr Vec3 copper{0.80, 0.45, 0.25};
constexpr Vec3 steel{0.72, 0.74, 0.78};
constexpr Vec3 dark_grey{0.28, 0.28, 0.30};
constexpr Vec3 brass{0.85, 0.68, 0.28};
constexpr Vec3 hole{0.06, 0.07, 0.09};
}  // namespace colour

constexpr Part box(Vec3 a, Vec3 b, Vec3 c) { return {Shape::Box, a, b, 0, c, c}; }
constexpr Part cylinder(Vec3 a, Vec3 b, double r, Vec3 c) { return {Shape::Cylinder, a, b, r, c, c}; }
constexpr Part cylinder(Vec3 a, Vec3 b, double r, Vec3 c, Vec3 ends) {
    return {Shape::Cylinder, a, b, r, c, ends};
}
constexpr Part knurled(Vec3 a, Vec3 b, double r) {
    return {Shape::Cylinder, a, b, r, colour::dark_grey, colour::dark_grey, Finish::Knurled};
}
constexpr Part needles(Vec3 a, Vec3 b, double r, int count, double ring) {
    return {Shape::Cylinder, a, b, r, colour::steel, colour::steel, Finish::Smooth, count, ring};
}
constexpr Part sphere(Vec3 at, double r, Vec3 c) { return {Shape::Sphere, at, at, r, c, c}; }
constexpr Part capsule(Vec3 a, Vec3 b, double r, Vec3 c) { return {Shape::Capsule, a, b, r, c, c}; }

// The beige shaft runs along this line above the roller, its red end towards the viewer
// in frame 0.
constexpr Vec3 shaft_dir{0.94, 0, 0.342};  // 70 degrees off the roller's axis
constexpr Vec3 shaft_mid{0.4, 1.38, -0.35};
constexpr Vec3 along_shaft(double s) { return shaft_mid + shaft_dir * s; }

// A bolt head on a face of the body; the offset points out of the face.
constexpr Part bolt(Vec3 at, Vec3 out) { return cylinder(at, at + out * 0.12, 0.15, colour::steel); }
// A tapped hole: a dark disc just proud of the face.
constexpr Part hole(Vec3 at, Vec3 out) { return cylinder(at, at + out * 0.01, 0.11, colour::hole); }
constexpr Vec3 front{0, 0, 1}, back{0, 0, -1}, top{0, 1, 0}, under{0, -1, 0}, right{1, 0, 0};

// Assembly coordinates: y up, the roller's axis along z, the viewer on +z in frame 0.
constexpr Part parts[] = {
    // Light-blue body: a base plate, a stepped block on each side, the roller in the notch between.
    box({-2.6, -1.5, -1.3}, {2.6, -1.0, 0.1}, colour::light_blue),
    box({-2.6, -1.0, -1.3}, {-1.15, 0.5, 0.1}, colour::light_blue),
    box({-2.6, 0.5, -1.3}, {-1.15, 0.95, -0.5}, colour::light_blue),
    box({-2.6, 0.95, -1.3}, {-1.7, 1.5, -0.9}, colour::light_blue),
    box({1.15, -1.0, -1.3}, {2.6, 0.1, 0.1}, colour::light_blue),
    box({1.15, 0.1, -1.3}, {2.0, 0.8, -0.3}, colour::light_blue),

    // Steel bolt heads and dark tapped holes on the faces of the body, face by face.
    bolt({-2.25, -0.65, 0.1}, front), bolt({-1.5, -0.65, 0.1}, front), bolt({-2.25, 0.15, 0.1}, front),
    bolt({1.5, -0.65, 0.1}, front), bolt({2.25, -0.65, 0.1}, front), bolt({2.25, -0.2, 0.1}, front),
    hole({-1.6, 0.2, 0.1}, front), hole({1.6, -0.2, 0.1}, front), hole({-1.9, -1.25, 0.1}, front),
    hole({1.9, -1.25, 0.1}, front), hole({-2.2, 1.3, -0.9}, front), hole({-0.6, -1.25, 0.1}, front),
    hole({0.6, -1.25, 0.1}, front),

    bolt({-2.2, -0.6, -1.3}, back), bolt({-1.55, 0.2, -1.3}, back), bolt({-2.2, 1.1, -1.3}, back),
    bolt({1.55, -0.6, -1.3}, back), bolt({2.2, -0.6, -1.3}, back), bolt({1.6, 0.4, -1.3}, back),
    hole({-1.9, 0.5, -1.3}, back), hole({0, -1.25, -1.3}, back), hole({1.95, 0.0, -1.3}, back),

    bolt({-1.9, -1.5, -0.6}, under), bolt({0, -1.5, -0.6}, under), bolt({1.0, -1.5, -0.9}, under),
    bolt({-1.9, -1.5, -0.1}, under), bolt({2.2, -1.5, -0.2}, under),
    hole({-0.9, -1.5, -0.3}, under), hole({0.9, -1.5, -0.3}, under), hole({-0.9, -1.5, -1.0}, under),
    hole({-2.2, -1.5, -1.0}, under),

    bolt({-1.5, 0.95, -0.8}, top), bolt({1.45, 0.8, -0.9}, top), bolt({2.3, 0.1, -0.5}, top),
    bolt({-2.2, 0.5, -0.2}, top), bolt({-1.5, 0.5, -0.2}, top), bolt({1.6, 0.1, -0.1}, top),
    bolt({-2.3, 0.95, -0.65}, top), bolt({1.6, 0.8, -0.6}, top),
    hole({-2.1, 1.5, -1.1}, top), hole({2.3, 0.1, -1.0}, top), hole({-1.9, 0.95, -0.65}, top),
    hole({-0.8, -1.0, -0.9}, top), hole({0.8, -1.0, -0.9}, top), hole({2.25, 0.1, -0.15}, top),

    bolt({2.6, -0.5, -0.6}, right), bolt({2.6, -0.5, -0.1}, right), bolt({2.6, -1.25, -0.9}, right),
    hole({2.6, -0.1, -1.0}, right),

    // Copper roller on a steel pin, with the needle bearing showing on its face.
    cylinder({0, 0, -0.35}, {0, 0, 0.35}, 0.9, colour::copper),
    cylinder({0, 0, -0.37}, {0, 0, 0.37}, 0.72, colour::dark_grey),
    needles({0, 0, -0.39}, {0, 0, 0.39}, 0.075, 24, 0.62),
    cylinder({0, 0, -1.45}, {0, 0, 0.45}, 0.48, colour::steel),

    // Beige stepped shaft: red faces at its near end and step, a plain far end.
    cylinder(along_shaft(1.45), along_shaft(2.05), 0.34, colour::beige, colour::red),
    cylinder(along_shaft(0.5), along_shaft(1.45), 0.52, colour::beige, colour::red),
    cylinder(along_shaft(0.3), along_shaft(0.5), 0.56, colour::beige),
    cylinder(along_shaft(-2.25), along_shaft(0.3), 0.44, colour::beige),
    cylinder(along_shaft(-1.7), along_shaft(-1.5), 0.5, colour::beige),
    cylinder(along_shaft(-0.9), along_shaft(-0.82), 0.47, colour::beige),
    cylinder(along_shaft(-0.6), along_shaft(-0.52), 0.47, colour::beige),
    cylinder(along_shaft(1.0), along_shaft(1.08), 0.55, colour::beige),

    // Dark-grey knurled knobs standing out from the body at the lower left.
    knurled({-2.6, -0.45, -0.6}, {-3.5, -0.45, -0.6}, 0.42),
    knurled({-2.6, 0.65, -0.9}, {-3.2, 0.65, -0.9}, 0.3),
    knurled({1.6, -1.5, -0.6}, {1.6, -2.05, -0.6}, 0.34),
    cylinder({-3.5, -0.45, -0.6}, {-3.62, -0.45, -0.6}, 0.28, colour::dark_grey),
    cylinder({-3.2, 0.65, -0.9}, {-3.3, 0.65, -0.9}, 0.2, colour::dark_grey),
    cylinder({1.6, -2.05, -0.6}, {1.6, -2.15, -0.6}, 0.22, colour::dark_grey),

    // Feet under the base plate.
    cylinder({-2.25, -1.5, -1.0}, {-2.25, -1.65, -1.0}, 0.24, colour::dark_grey),
    cylinder({-2.25, -1.5, -0.2}, {-2.25, -1.65, -0.2}, 0.24, colour::dark_grey),
    cylinder({2.25, -1.5, -1.0}, {2.25, -1.65, -1.0}, 0.24, colour::dark_grey),
    cylinder({2.25, -1.5, -0.2}, {2.25, -1.65, -0.2}, 0.24, colour::dark_grey),

    // Thin brass links with ball ends beside the roller.
    capsule({0, 0.0, 0.6}, {-1.9, -0.7, 0.6}, 0.07, colour::brass),
    sphere({-1.9, -0.7, 0.6}, 0.17, colour::brass),
    capsule({0, 0.0, 0.6}, {1.85, 0.5, 0.55}, 0.07, colour::brass),
    sphere({1.85, 0.5, 0.55}, 0.17, colour::brass),
    sphere({0, 0, 0.6}, 0.2, colour::brass),
    capsule({-2.3, -0.9, -1.45}, {-1.45, 1.2, -1.45}, 0.07, colour::brass),
    sphere({-2.3, -0.9, -1.45}, 0.17, colour::brass),
    sphere({-1.45, 1.2, -1.45}, 0.17, colour::brass),
    capsule({1.4, -0.9, -1.45}, {2.3, 0.55, -1.45}, 0.07, colour::brass),
    sphere({1.4, -0.9, -1.45}, 0.17, colour::brass),
    sphere({2.3, 0.55, -1.45}, 0.17, colour::brass),
};

// The assembly tumbles about a nearly level axis across the view, a further 15 degrees
// each frame, so 24 frames make one full turn; a fixed base turn shows it three-quarter on.
struct Pose {
    Mat3 rotation;  // assembly to camera
    Vec3 centre;    // where the assembly's origin sits in camera space
};

// cos and sin of the angle whose tangent is rise / run; only sqrt, so the same bits everywhere.
inline Turn slope(double rise, double run) {
    const double r = std::sqrt(rise * rise + run * run);
    return {run / r, rise / r};
}

inline Pose pose(int frame) {
    const Mat3 base = rotation({1, 0, 0}, slope(1, 4)) * rotation({0, 1, 0}, slope(-1, 3));
    const Vec3 axis = normalize({1, 0.12, 0});
    return {rotation(axis, turn_15(frame)) * base, {0.3, 0.07, -12.1}};
}
