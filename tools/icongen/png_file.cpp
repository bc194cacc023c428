// libpng's simplified API: 8-bit RGBA, and no time stamp, so the bytes are reproducible.
#include "png_file.h"

#include <png.h>

#include <stdexcept>

void write_png(const std::string& path, const Image& image)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr))
        throw std::runtime_error(path + ": " + png.message);
}
