// Where a ray first meets a simple solid. Each function lowers t to the distance of
// a nearer hit and sets the outward unit normal there; a miss leaves both alone.
#pragma once

#include "vec.h"

struct Ray {
    Vec3 origin, dir;
};

void sphere_hit(const Ray& ray, Vec3 centre, double r, double& t, Vec3& n);
void box_hit(const Ray& ray, Vec3 lo, Vec3 hi, double& t, Vec3& n);
// Capped cylinder from a to b; on_end tells whether a flat end face was hit.
void cylinder_hit(const Ray& ray, Vec3 a, Vec3 b, double r, double& t, Vec3& n, bool& on_end);
void capsule_hit(const Ray& ray, Vec3 a, Vec3 b, double r, double& t, Vec3& n);
