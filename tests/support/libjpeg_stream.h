// Whole JPEG streams written by libjpeg itself, for the decoders to be proved against.
#pragma once

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "tests/support/tiff_files.h"

namespace testing_support {

// Grey pixels, width x height, as a baseline or progressive stream.
inline Bytes GreyJpegByLibjpeg(const Bytes& pixels, std::uint32_t width, std::uint32_t height, bool progressive) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + std::size_t{cinfo.next_scanline} * width);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// Where a marker's segment starts in a JPEG stream (at its 0xFF), or npos.
inline std::size_t JpegMarkerAt(const Bytes& stream, std::uint8_t marker) {
    for (std::size_t i = 0; i + 1 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] == marker) return i;
    return static_cast<std::size_t>(-1);
}

}  // namespace testing_support
