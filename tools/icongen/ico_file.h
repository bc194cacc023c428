// Writing the program's icon file: one 32 x 32 monochrome picture and 32 x 32 and
// 16 x 16 pictures in the 16 standard VGA colours, each with its transparency mask.
#pragma once

#include "image.h"

#include <string>

// Throws std::runtime_error when the file cannot be written.
void write_ico(const std::string& path, const Image& icon32, const Image& icon16);
