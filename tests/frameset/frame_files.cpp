/*
 * Loads the committed JPEG frames from FRAME_ASSET_DIR for the tests. frame_name builds a frame's
 * file name, read_frame_file reads that file's bytes, and decode_frame runs them through libjpeg
 * into RGB rows packed with no padding. decode_frame keeps the pixels only when the image is
 * exactly frame_width by frame_height, and returns empty otherwise.
 */
#include "frame_files.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include <jpeglib.h>

std::string frame_name(int frame) {
    char name[16];
    std::snprintf(name, sizeof name, "frame%02d.jpg", frame);
    return name;
}

Bytes read_frame_file(int frame) {
    // A file that fails to open gives an empty range, so the result is empty Bytes rather than an
    // error.
    std::ifstream in(std::string(FRAME_ASSET_DIR) + "/" + frame_name(frame), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes decode_frame(int frame) {
    Bytes file = read_frame_file(frame);
    if (file.empty()) return {};
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Set between reading the header and starting decompression, so every output row has three
    // bytes a pixel.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    Bytes pixels;
    if (cinfo.output_width == frame_width && cinfo.output_height == frame_height) {
        pixels.resize(std::size_t{frame_width} * frame_height * 3);
        while (cinfo.output_scanline < cinfo.output_height) {
            // Each row starts at scanline × 512 × 3; scanline 2, for example, begins at byte 3072.
            JSAMPROW row = pixels.data() + std::size_t{cinfo.output_scanline} * frame_width * 3;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
    }
    // Abort is valid whether or not all scanlines were read, so the size-mismatch path needs no
    // separate cleanup.
    jpeg_abort_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return pixels;
}
