// Writing a rendered picture as a baseline JFIF file.
#pragma once

#include <string>

#include "render.h"

// Throws std::runtime_error when the file cannot be written.
void write_jpeg(const std::string& path, const Image& image);
