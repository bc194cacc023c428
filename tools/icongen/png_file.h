// Writing an icon-sized picture as a PNG with transparency, for the desktop on Linux.
#pragma once

#include "image.h"

#include <string>

// Throws std::runtime_error when the file cannot be written.
void write_png(const std::string& path, const Image& image);
