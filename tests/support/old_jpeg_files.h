// Old-style JPEG files made from streams libjpeg wrote: each strip or tile one stream,
// split into the tables the tags point at and the scan data the strips hold, as the old
// writers stored them.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "tests/support/libjpeg_stream.h"
#include "tests/support/tiff_files.h"

namespace testing_support {

struct OldJpegShape {
    std::uint32_t width, height;
    unsigned components;   // 1: grey; 3: YCbCr
    unsigned subH, subV;   // luma samples to a chroma sample
    std::uint32_t pieceWidth, pieceRows;
    bool tiled;
    unsigned restart;      // MCUs between restart markers; 0: none
};

// One piece, pieceWidth x rows of samples as stored, as libjpeg writes it baseline.
inline Bytes OldJpegPieceStream(const OldJpegShape& s, const Bytes& samples, std::uint32_t rows) {
    return testing_support::JpegByLibjpeg(samples, s.pieceWidth, rows, static_cast<int>(s.components),
                                          [&](jpeg_compress_struct& cinfo) {
                                              jpeg_set_quality(&cinfo, 80, TRUE);
                                              cinfo.write_JFIF_header = FALSE;
                                              cinfo.restart_interval = s.restart;
                                              if (s.components == 3) {
                                                  cinfo.comp_info[0].h_samp_factor = static_cast<int>(s.subH);
                                                  cinfo.comp_info[0].v_samp_factor = static_cast<int>(s.subV);
                                              }
                                          });
}

// A libjpeg stream taken apart: its tables, each component's table numbers, and its
// scan header and scan data.
struct JpegStreamParts {
    std::map<unsigned, Bytes> quant;                // number: 64 bytes
    std::map<unsigned, Bytes> huffman;              // class << 4 | number: counts and values
    std::vector<unsigned> quantOf, dcOf, acOf;      // per component
    Bytes tablesSegments;                           // its DQT and DHT segments as they stand
    Bytes scanHeader, scanData;
};

inline JpegStreamParts SplitJpegStream(const Bytes& jpeg) {
    JpegStreamParts p;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        const std::uint8_t marker = jpeg[at + 1];
        const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        const std::uint8_t* body = jpeg.data() + at + 4;
        const std::size_t bodySize = length - 2;
        if (marker == 0xDB || marker == 0xC4)
            p.tablesSegments.insert(p.tablesSegments.end(), jpeg.begin() + static_cast<long>(at),
                                    jpeg.begin() + static_cast<long>(at + 2 + length));
        if (marker == 0xDB) {
            for (std::size_t i = 0; i + 65 <= bodySize; i += 65) p.quant[body[i] & 15] = Bytes(body + i + 1, body + i + 65);
        } else if (marker == 0xC4) {
            for (std::size_t i = 0; i + 17 <= bodySize;) {
                std::size_t values = 0;
                for (int k = 0; k < 16; ++k) values += body[i + 1 + k];
                p.huffman[body[i]] = Bytes(body + i + 1, body + i + 17 + values);
                i += 17 + values;
            }
        } else if (marker == 0xC0) {
            for (unsigned c = 0; c < body[5]; ++c) p.quantOf.push_back(body[6 + 3 * c + 2]);
        } else if (marker == 0xDA) {
            for (unsigned c = 0; c < body[0]; ++c) {
                p.dcOf.push_back(body[2 + 2 * c] >> 4);
                p.acOf.push_back(body[2 + 2 * c] & 15);
            }
            p.scanHeader.assign(jpeg.begin() + static_cast<long>(at), jpeg.begin() + static_cast<long>(at + 2 + length));
            p.scanData.assign(jpeg.begin() + static_cast<long>(at + 2 + length), jpeg.end() - 2);   // less its EOI
            break;
        }
        at += 2 + length;
    }
    return p;
}

// How the old-style file holds its tables and strips.
// Where the scan header lies: nowhere (it is made from the tables' numbers), at the first
// piece's start, or at the end of the JPEGInterchangeFormat stream.
enum class ScanHeaderAt { none, firstPiece, interchange };

struct OldJpegStorage {
    ScanHeaderAt scanHeader = ScanHeaderAt::none;
    bool interchange = false;          // JPEGInterchangeFormat holds the tables and a frame header
    bool tableTags = true;             // JPEGQTables, JPEGDCTables and JPEGACTables point at the tables
    // ReferenceBlackWhite of studio range, as rationals (5, with YCbCrCoefficients) or
    // whole numbers (4); 0: neither tag.
    std::uint16_t referenceType = 0;
};

// The samples of piece k, cut from an image of smooth gradients with a noisy band; a
// tile past the image's edge is filled with its last samples.
inline Bytes OldJpegPieceSamples(const OldJpegShape& s, std::uint32_t k, std::uint32_t rows, std::uint32_t seed) {
    const std::uint32_t across = s.tiled ? (s.width + s.pieceWidth - 1) / s.pieceWidth : 1;
    const std::uint32_t x0 = k % across * s.pieceWidth, y0 = k / across * s.pieceRows;
    const Bytes noise = testing_support::PatternBytes(std::size_t{s.pieceWidth} * rows * s.components, seed + k);
    Bytes out;
    for (std::uint32_t y = 0; y < rows; ++y)
        for (std::uint32_t x = 0; x < s.pieceWidth; ++x) {
            const std::uint32_t ix = std::min(x0 + x, s.width - 1), iy = std::min(y0 + y, s.height - 1);
            for (unsigned c = 0; c < s.components; ++c) {
                const std::size_t at = (std::size_t{y} * s.pieceWidth + x) * s.components + c;
                out.push_back(iy % 11 == 5 ? noise[at] : static_cast<std::uint8_t>(ix * 3 + iy * 2 + c * 70 + seed));
            }
        }
    return out;
}

// With `alone`, the file holds that tile alone, as an image of one strip of its size.
inline Bytes OldStyleJpegFile(const OldJpegShape& image, const OldJpegStorage& how, std::uint32_t seed = 1,
                              std::optional<std::uint32_t> alone = std::nullopt) {
    const std::uint32_t across = image.tiled ? (image.width + image.pieceWidth - 1) / image.pieceWidth : 1;
    const std::uint32_t down = (image.height + image.pieceRows - 1) / image.pieceRows;
    std::vector<JpegStreamParts> pieces;
    for (std::uint32_t k = 0; k < across * down; ++k) {
        if (alone && k != *alone) continue;
        // A strip holds its rows; a tile is stored whole.
        const std::uint32_t rows =
            image.tiled ? image.pieceRows : std::min(image.pieceRows, image.height - k * image.pieceRows);
        pieces.push_back(SplitJpegStream(OldJpegPieceStream(image, OldJpegPieceSamples(image, k, rows, seed), rows)));
    }
    const OldJpegShape s = !alone ? image
                                      : OldJpegShape{image.pieceWidth, image.pieceRows, image.components, image.subH,
                                                     image.subV,       image.pieceWidth, image.pieceRows, false,
                                                     image.restart};
    const JpegStreamParts& first = pieces.front();
    TiffBuilder b;
    std::map<unsigned, std::uint32_t> quantAt, huffmanAt;
    for (const auto& [n, t] : first.quant) quantAt[n] = b.Data(t);
    for (const auto& [n, t] : first.huffman) huffmanAt[n] = b.Data(t);
    std::uint32_t interchangeAt = 0, interchangeSize = 0;
    if (how.interchange) {
        // Tables and a frame header for the whole image, and no scan data.
        Bytes header = {0xFF, 0xD8};
        header.insert(header.end(), first.tablesSegments.begin(), first.tablesSegments.end());
        const std::uint8_t n = static_cast<std::uint8_t>(s.components);
        Bytes frame = {0xFF, 0xC0, 0, static_cast<std::uint8_t>(8 + 3 * n), 8,
                       static_cast<std::uint8_t>(s.height >> 8), static_cast<std::uint8_t>(s.height),
                       static_cast<std::uint8_t>(s.width >> 8), static_cast<std::uint8_t>(s.width), n};
        for (unsigned c = 0; c < n; ++c)
            frame.insert(frame.end(), {static_cast<std::uint8_t>(c + 1),
                                       static_cast<std::uint8_t>(c == 0 ? s.subH << 4 | s.subV : 0x11),
                                       static_cast<std::uint8_t>(first.quantOf[c])});
        header.insert(header.end(), frame.begin(), frame.end());
        if (how.scanHeader == ScanHeaderAt::interchange)
            header.insert(header.end(), first.scanHeader.begin(), first.scanHeader.end());
        interchangeAt = b.Data(header);
        interchangeSize = static_cast<std::uint32_t>(header.size());
    }
    std::vector<std::uint32_t> offsets, counts;
    for (const JpegStreamParts& p : pieces) {
        Bytes stored = how.scanHeader == ScanHeaderAt::firstPiece && &p == &first ? p.scanHeader : Bytes{};
        stored.insert(stored.end(), p.scanData.begin(), p.scanData.end());
        offsets.push_back(b.Data(stored));
        counts.push_back(static_cast<std::uint32_t>(stored.size()));
    }
    const std::vector<std::uint32_t> bits(s.components, 8);
    b.Entry(256, 3, {s.width}).Entry(257, 3, {s.height}).Entry(258, 3, bits).Entry(259, 3, {6});
    b.Entry(262, 3, {s.components == 1 ? 1u : 6u});
    if (!s.tiled) b.Entry(273, 4, offsets);
    b.Entry(277, 3, {s.components});
    if (!s.tiled) b.Entry(278, 3, {s.pieceRows}).Entry(279, 4, counts);
    b.Entry(282, 5, {72, 1}).Entry(283, 5, {72, 1}).Entry(296, 3, {2});
    if (s.tiled) b.Entry(322, 3, {s.pieceWidth}).Entry(323, 3, {s.pieceRows}).Entry(324, 4, offsets).Entry(325, 4, counts);
    b.Entry(512, 3, {1});
    if (how.interchange) b.Entry(513, 4, {interchangeAt}).Entry(514, 4, {interchangeSize});
    if (s.restart != 0) b.Entry(515, 3, {s.restart});
    if (how.tableTags) {
        std::vector<std::uint32_t> q, dc, ac;
        for (unsigned c = 0; c < s.components; ++c) {
            q.push_back(quantAt[first.quantOf[c]]);
            dc.push_back(huffmanAt[first.dcOf[c]]);
            ac.push_back(huffmanAt[0x10 | first.acOf[c]]);
        }
        b.Entry(519, 4, q).Entry(520, 4, dc).Entry(521, 4, ac);
    }
    if (how.referenceType == 5) b.Entry(529, 5, {299, 1000, 587, 1000, 114, 1000});
    if (s.components == 3) b.Entry(530, 3, {s.subH, s.subV});
    if (how.referenceType == 5) b.Entry(532, 5, {16, 1, 235, 1, 128, 1, 240, 1, 128, 1, 240, 1});
    // libtiff reads a ReferenceBlackWhite of whole numbers as well.
    if (how.referenceType == 4) b.Entry(532, 4, {16, 235, 128, 240, 128, 240});
    return b.Build();
}

}  // namespace testing_support
