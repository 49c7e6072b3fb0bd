// Whole JPEG streams written by libjpeg itself, for the decoders to be proved against.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>

#include <jpeglib.h>

#include "tests/support/tiff_files.h"

namespace testing_support {

// Samples of `components` per pixel (grey, or YCbCr as stored), width x height, as
// libjpeg writes them after its defaults and `configure`'s settings.
inline Bytes JpegByLibjpeg(const Bytes& pixels, std::uint32_t width, std::uint32_t height, int components,
                           const std::function<void(jpeg_compress_struct&)>& configure) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_YCbCr;
    jpeg_set_defaults(&cinfo);
    if (configure) configure(cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t rowBytes = std::size_t{width} * static_cast<std::size_t>(components);
    while (cinfo.next_scanline < height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + cinfo.next_scanline * rowBytes);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// Grey pixels, width x height, as a baseline or progressive stream.
inline Bytes GreyJpegByLibjpeg(const Bytes& pixels, std::uint32_t width, std::uint32_t height, bool progressive) {
    return JpegByLibjpeg(pixels, width, height, 1, [&](jpeg_compress_struct& cinfo) {
        if (progressive) jpeg_simple_progression(&cinfo);
    });
}

// Where a marker's segment starts in a JPEG stream (at its 0xFF), or npos.
inline std::size_t JpegMarkerAt(const Bytes& stream, std::uint8_t marker) {
    for (std::size_t i = 0; i + 1 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] == marker) return i;
    return static_cast<std::size_t>(-1);
}

}  // namespace testing_support
