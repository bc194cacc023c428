// The only file that talks to libjpeg. The settings below make every frame of one
// make: JFIF 1.01 at 96 dpi, 4:2:0, quality 75 tables and the standard Huffman tables,
// one interleaved scan, one table per DQT and DHT segment.
#include "jpeg_file.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include <jpeglib.h>

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

void set_frame_format(jpeg_compress_struct& cinfo, const Image& image) {
    cinfo.image_width = static_cast<JDIMENSION>(image.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);     // YCbCr, 2x2 1x1 1x1, standard Huffman tables, no restarts
    jpeg_set_quality(&cinfo, 75, TRUE);
    cinfo.optimize_coding = FALSE;  // keep the standard Huffman tables in every file
    cinfo.dct_method = JDCT_ISLOW;  // integer DCT: the same coefficients on every machine
    cinfo.write_JFIF_header = TRUE;
    cinfo.JFIF_major_version = 1;
    cinfo.JFIF_minor_version = 1;
    cinfo.density_unit = 1;  // dots per inch
    cinfo.X_density = 96;
    cinfo.Y_density = 96;
}

}  // namespace

void write_jpeg(const std::string& path, const Image& image) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) throw std::runtime_error("cannot write " + path);

    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);  // a libjpeg error prints and exits
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file.get());
    set_frame_format(cinfo, image);
    jpeg_start_compress(&cinfo, TRUE);
    const auto stride = static_cast<std::size_t>(image.width) * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.rgb.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
}
