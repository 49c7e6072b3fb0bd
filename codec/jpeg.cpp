#include "codec/jpeg.h"

// jpeglib.h wants FILE and size_t declared first.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "codec/io.h"

namespace imgwork::jpeg_detail {

static_assert(JpegExpansion.extra >= 2 * JpegBufferLimit,
              "the bound of JPEG's strips holds what several scans can give");

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

struct SourceManager {
    jpeg_source_mgr pub;
    BlockReader reader;
    bool inTables;   // the JPEGTables stream is being read; it was handed over whole
    bool ranDry;
    // libjpeg went on decoding with bits the stream no longer had: what comes from here
    // is its fill, not the image.
    bool starved;
};

// The JPEGTables stream as read on a fresh decompressor, and the tables it set. They
// are put back for each strip instead of reading the stream again, which comes to the
// same: a strip's own stream starts from its SOI, which resets all else the tables
// stream may have set.
struct KeptTables {
    std::unique_ptr<std::uint8_t[]> bytes;   // null: nothing kept
    std::size_t size;
    JQUANT_TBL quant[NUM_QUANT_TBLS];
    JHUFF_TBL dc[NUM_HUFF_TBLS];
    JHUFF_TBL ac[NUM_HUFF_TBLS];
    bool hasQuant[NUM_QUANT_TBLS];
    bool hasDc[NUM_HUFF_TBLS];
    bool hasAc[NUM_HUFF_TBLS];
};

// Everything decoding needs. libjpeg's errors jump back into the frame that set the
// jump across libjpeg's frames only, and no object there has a destructor.
struct Job {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    SourceManager src;
    KeptTables kept;
    // One strip:
    RowWriter out;
    const JpegShape* shape;
    const std::uint8_t* tables;
    std::size_t tablesSize;
    std::uint32_t rows;
};

namespace {

// The most libjpeg is handed in one piece of the source.
constexpr std::size_t BlockMax = 65536;
// The most rows asked of libjpeg at once; it gives a row group (one or two rows) a call.
constexpr std::uint32_t BatchRows = 16;
// Handed out once the bytes run out, so that libjpeg ends the stream with what it has.
constexpr JOCTET EndMarker[] = {0xFF, JPEG_EOI};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// libjpeg's messages go nowhere; its warnings are still counted.
void OutputMessage(j_common_ptr) {}

void EmitMessage(j_common_ptr cinfo, int level) {
    // Running out is told by ranDry, not counted as damage.
    if (level >= 0 || cinfo->err->msg_code == JWRN_JPEG_EOF) return;
    ++cinfo->err->num_warnings;
    // A marker where the scan wanted bits, once the bytes ran out, is the end marker
    // FillInput made up: the decoder now fills with zeros.
    auto* src = reinterpret_cast<SourceManager*>(reinterpret_cast<j_decompress_ptr>(cinfo)->src);
    if (src->ranDry && cinfo->err->msg_code == JWRN_HIT_MARKER) src->starved = true;
}

// Arithmetic decoding reads zeros past the end without a warning, so there running dry
// is taken as starving.
bool Starved(const Job& job) { return job.src.starved || (job.src.ranDry && job.cinfo.arith_code); }

void InitSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<SourceManager*>(cinfo->src);
    const std::uint8_t* span = nullptr;
    std::size_t n = 0;
    if (!src->inTables && !src->ranDry) n = src->reader.take(src->reader.self, span, BlockMax);
    if (n == 0) {
        src->ranDry = true;
        WARNMS(cinfo, JWRN_JPEG_EOF);
        span = EndMarker;
        n = sizeof EndMarker;
    }
    src->pub.next_input_byte = span;
    src->pub.bytes_in_buffer = n;
    return TRUE;
}

void SkipInput(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<SourceManager*>(cinfo->src);
    if (count <= 0) return;
    auto left = static_cast<std::size_t>(count);
    while (left > src->pub.bytes_in_buffer) {
        left -= src->pub.bytes_in_buffer;
        FillInput(cinfo);
        // The end marker is left to be read, not skipped over and over.
        if (src->ranDry) return;
    }
    src->pub.next_input_byte += left;
    src->pub.bytes_in_buffer -= left;
}

void TermSource(j_decompress_ptr) {}

JpegStatus StatusAfterError(const Job& job) {
    switch (job.err.pub.msg_code) {
        case JERR_OUT_OF_MEMORY: return JpegStatus::memoryShort;
        case JERR_NO_BACKING_STORE: return JpegStatus::tooLarge;
        default: return job.src.ranDry ? JpegStatus::truncated : JpegStatus::badData;
    }
}

void HandOver(SourceManager& src, const std::uint8_t* bytes, std::size_t size, bool tables) {
    src.pub.next_input_byte = bytes;
    src.pub.bytes_in_buffer = size;
    src.inTables = tables;
    src.ranDry = false;
    src.starved = false;
}

// A setjmp frame: only plain locals, and everything read after a jump is in job.
bool Create(Job& job) {
    if (setjmp(job.err.jump) != 0) return false;
    jpeg_create_decompress(&job.cinfo);
    job.cinfo.src = &job.src.pub;
    job.cinfo.mem->max_memory_to_use = static_cast<long>(JpegBufferLimit);
    return true;
}

bool NoTablesYet(const jpeg_decompress_struct& cinfo) {
    for (const JQUANT_TBL* t : cinfo.quant_tbl_ptrs)
        if (t != nullptr) return false;
    for (int i = 0; i < NUM_HUFF_TBLS; ++i)
        if (cinfo.dc_huff_tbl_ptrs[i] != nullptr || cinfo.ac_huff_tbl_ptrs[i] != nullptr) return false;
    return true;
}

// Keeps what the tables stream just read set, when the decompressor held no tables
// before it (so every table it holds came from the stream).
void KeepTables(Job& job) {
    KeptTables& kept = job.kept;
    kept.bytes.reset(new (std::nothrow) std::uint8_t[job.tablesSize]);
    if (!kept.bytes) return;
    std::memcpy(kept.bytes.get(), job.tables, job.tablesSize);
    kept.size = job.tablesSize;
    const jpeg_decompress_struct& c = job.cinfo;
    for (int i = 0; i < NUM_QUANT_TBLS; ++i) {
        kept.hasQuant[i] = c.quant_tbl_ptrs[i] != nullptr;
        if (kept.hasQuant[i]) kept.quant[i] = *c.quant_tbl_ptrs[i];
    }
    for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
        kept.hasDc[i] = c.dc_huff_tbl_ptrs[i] != nullptr;
        if (kept.hasDc[i]) kept.dc[i] = *c.dc_huff_tbl_ptrs[i];
        kept.hasAc[i] = c.ac_huff_tbl_ptrs[i] != nullptr;
        if (kept.hasAc[i]) kept.ac[i] = *c.ac_huff_tbl_ptrs[i];
    }
}

// Puts the kept tables back, as reading the same stream again would set them; false
// when the strip's tables stream is another one.
bool PutTablesBack(Job& job) {
    const KeptTables& kept = job.kept;
    if (!kept.bytes || kept.size != job.tablesSize || std::memcmp(kept.bytes.get(), job.tables, kept.size) != 0)
        return false;
    j_common_ptr common = reinterpret_cast<j_common_ptr>(&job.cinfo);
    for (int i = 0; i < NUM_QUANT_TBLS; ++i) {
        if (!kept.hasQuant[i]) continue;
        JQUANT_TBL*& t = job.cinfo.quant_tbl_ptrs[i];
        if (t == nullptr) t = jpeg_alloc_quant_table(common);
        *t = kept.quant[i];
    }
    for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
        if (kept.hasDc[i]) {
            JHUFF_TBL*& t = job.cinfo.dc_huff_tbl_ptrs[i];
            if (t == nullptr) t = jpeg_alloc_huff_table(common);
            *t = kept.dc[i];
        }
        if (kept.hasAc[i]) {
            JHUFF_TBL*& t = job.cinfo.ac_huff_tbl_ptrs[i];
            if (t == nullptr) t = jpeg_alloc_huff_table(common);
            *t = kept.ac[i];
        }
    }
    return true;
}

// Rows from libjpeg's samples as stored, each component at its own sampling, the
// chroma of a block taking the block's every pixel. Called in Run's frame.
JpegStatus ReadRawRows(Job& job) {
    jpeg_decompress_struct& c = job.cinfo;
    const JpegShape& shape = *job.shape;
    j_common_ptr common = reinterpret_cast<j_common_ptr>(&c);
    unsigned shiftH[3], shiftV[3];
    JSAMPARRAY planes[3];
    const auto shiftOf = [](int most, int own, unsigned& shift) {
        if (own <= 0 || most % own != 0) return false;
        const int step = most / own;
        shift = step == 1 ? 0 : step == 2 ? 1 : 2;
        return step == 1 || step == 2 || step == 4;
    };
    for (int k = 0; k < 3; ++k) {
        const jpeg_component_info& comp = c.comp_info[k];
        if (!shiftOf(c.max_h_samp_factor, comp.h_samp_factor, shiftH[k]) ||
            !shiftOf(c.max_v_samp_factor, comp.v_samp_factor, shiftV[k]))
            return JpegStatus::wrongShape;
        planes[k] = (*c.mem->alloc_sarray)(common, JPOOL_IMAGE, comp.width_in_blocks * DCTSIZE,
                                           static_cast<JDIMENSION>(comp.v_samp_factor * DCTSIZE));
    }
    const auto group = static_cast<JDIMENSION>(c.max_v_samp_factor * DCTSIZE);
    const std::size_t rowSize = std::size_t{shape.width} * 3;
    JSAMPARRAY spare = (*c.mem->alloc_sarray)(common, JPOOL_IMAGE, static_cast<JDIMENSION>(rowSize), 1);
    const RowWriter& out = job.out;
    const convert::YCbCrToRgb& ycbcr = *shape.ycbcr;
    while (job.rows < shape.rows) {
        const JDIMENSION got = jpeg_read_raw_data(&c, planes, group);
        if (got == 0) return JpegStatus::badData;
        if (Starved(job)) return JpegStatus::truncated;
        const std::uint32_t lines = std::min<std::uint32_t>(got, shape.rows - job.rows);
        for (std::uint32_t r = 0; r < lines; ++r) {
            std::size_t room = 0;
            std::uint8_t* const memory = out.place != nullptr ? out.place(out.self, room) : nullptr;
            std::uint8_t* const row = room >= rowSize ? memory : spare[0];
            const JSAMPLE* y = planes[0][r >> shiftV[0]];
            const JSAMPLE* cb = planes[1][r >> shiftV[1]];
            const JSAMPLE* cr = planes[2][r >> shiftV[2]];
            for (std::uint32_t x = 0; x < shape.width; ++x)
                ycbcr.Put(row + std::size_t{x} * 3, y[x >> shiftH[0]], cb[x >> shiftH[1]], cr[x >> shiftH[2]]);
            if (row == memory)
                out.advance(out.self, rowSize);
            else if (!out.put(out.self, row, rowSize))
                return JpegStatus::sinkFull;
            ++job.rows;
        }
    }
    return job.err.pub.num_warnings > 0 ? JpegStatus::badData : JpegStatus::ok;
}

// The other setjmp frame, under the same rule.
JpegStatus Run(Job& job) {
    if (setjmp(job.err.jump) != 0) return StatusAfterError(job);
    if (job.tablesSize > 0 && !PutTablesBack(job)) {
        const bool fresh = NoTablesYet(job.cinfo);
        HandOver(job.src, job.tables, job.tablesSize, true);
        if (jpeg_read_header(&job.cinfo, FALSE) != JPEG_HEADER_TABLES_ONLY || job.src.ranDry)
            return JpegStatus::badData;
        if (fresh) KeepTables(job);
    }
    HandOver(job.src, nullptr, 0, false);
    jpeg_read_header(&job.cinfo, TRUE);

    const JpegShape& shape = *job.shape;
    const unsigned samples = JpegSamples(shape.colour);
    const bool tallerCut = shape.lastStrip && job.cinfo.image_height > shape.rows;
    if (job.cinfo.image_width != shape.width || (job.cinfo.image_height != shape.rows && !tallerCut) ||
        job.cinfo.num_components != static_cast<int>(samples) || job.cinfo.data_precision != 8)
        return JpegStatus::wrongShape;

    // Only YCbCr is converted, and every other kind comes out as stored, as libtiff asks
    // for it: an Adobe marker's CMYK keeps its inverted samples. An old-style stream that
    // says it is JFIF holds YCbCr whatever Photometric claims.
    const bool jfifAsRgb = shape.colour == JpegColour::rgb && shape.wholeStream && job.cinfo.saw_JFIF_marker;
    const bool rawYcbcr = shape.ycbcr != nullptr && samples == 3;
    if (rawYcbcr) {
        job.cinfo.jpeg_color_space = JCS_YCbCr;
        job.cinfo.out_color_space = JCS_YCbCr;
        job.cinfo.raw_data_out = TRUE;
    } else if (shape.colour == JpegColour::ycbcrToRgb || jfifAsRgb) {
        job.cinfo.jpeg_color_space = JCS_YCbCr;
        job.cinfo.out_color_space = JCS_RGB;
    } else if (shape.colour == JpegColour::grey) {
        // One sample comes out as stored either way; grey's own conversion copies whole
        // rows where the general one goes byte by byte.
        job.cinfo.jpeg_color_space = JCS_GRAYSCALE;
        job.cinfo.out_color_space = JCS_GRAYSCALE;
    } else {
        job.cinfo.jpeg_color_space = JCS_UNKNOWN;
        job.cinfo.out_color_space = JCS_UNKNOWN;
    }
    jpeg_start_decompress(&job.cinfo);
    if (job.cinfo.output_width != shape.width || job.cinfo.output_components != static_cast<int>(samples))
        return JpegStatus::wrongShape;
    // Several scans are read whole here: a stream that ran out in them gives no true row.
    if (Starved(job)) return JpegStatus::truncated;
    if (rawYcbcr) return ReadRawRows(job);

    // Rows go straight into the sink's memory where whole rows fit, as many as libjpeg
    // gives at a time (a row group: it decodes, and may fail, only before the group's
    // first row), and through one row of libjpeg's own memory otherwise.
    const std::size_t rowSize = std::size_t{shape.width} * samples;
    JSAMPARRAY spare = (*job.cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&job.cinfo), JPOOL_IMAGE,
                                                      static_cast<JDIMENSION>(rowSize), 1);
    const RowWriter& out = job.out;
    JSAMPROW rowsAt[BatchRows];
    while (job.rows < shape.rows) {
        std::size_t room = 0;
        std::uint8_t* const memory = out.place != nullptr ? out.place(out.self, room) : nullptr;
        const auto asked =
            static_cast<std::uint32_t>(std::min<std::size_t>({shape.rows - job.rows, room / rowSize, BatchRows}));
        if (asked > 0) {
            for (std::uint32_t i = 0; i < asked; ++i) rowsAt[i] = memory + i * rowSize;
            // The source never suspends, so every call gives a row at least.
            const JDIMENSION got = jpeg_read_scanlines(&job.cinfo, rowsAt, asked);
            if (got == 0) return JpegStatus::badData;
            // The rows of a call that ran out of bytes are fill (from the context rows on,
            // which the call decoded to give them); none of them is handed on.
            if (Starved(job)) return JpegStatus::truncated;
            out.advance(out.self, got * rowSize);
            job.rows += got;
        } else {
            JSAMPROW row = spare[0];
            if (jpeg_read_scanlines(&job.cinfo, &row, 1) != 1) return JpegStatus::badData;
            if (Starved(job)) return JpegStatus::truncated;
            if (!out.put(out.self, row, rowSize)) return JpegStatus::sinkFull;
            ++job.rows;
        }
    }
    // Bytes that ran out only after the last row was whole (a stream without its end
    // marker) took nothing from the image.
    if (job.err.pub.num_warnings > 0) return JpegStatus::badData;
    return JpegStatus::ok;
}

}  // namespace

void FreeJob::operator()(Job* job) const {
    // A create that failed has left no memory manager.
    if (job->cinfo.mem != nullptr) jpeg_destroy_decompress(&job->cinfo);
    delete job;
}

JpegOutcome Decode(JpegState& state, const std::uint8_t* tables, std::size_t tablesSize, BlockReader in,
                   RowWriter out, const JpegShape& shape) {
    Job& job = state.Decompressor();
    job.err.pub.num_warnings = 0;
    job.err.pub.msg_code = 0;
    job.src.reader = in;
    job.out = out;
    job.shape = &shape;
    job.tables = tables;
    job.tablesSize = tablesSize;
    job.rows = 0;
    const JpegStatus status = Run(job);
    // Back to the start for the next strip, the tables kept; also after an error.
    jpeg_abort_decompress(&job.cinfo);
    return {status, job.rows};
}

}  // namespace imgwork::jpeg_detail

namespace imgwork {

bool JpegState::Prepare() {
    if (job_) return true;
    std::unique_ptr<jpeg_detail::Job, jpeg_detail::FreeJob> job(new (std::nothrow) jpeg_detail::Job{});
    if (!job) return false;
    job->cinfo.err = jpeg_std_error(&job->err.pub);
    job->err.pub.error_exit = jpeg_detail::ErrorExit;
    job->err.pub.output_message = jpeg_detail::OutputMessage;
    job->err.pub.emit_message = jpeg_detail::EmitMessage;
    job->src.pub.init_source = jpeg_detail::InitSource;
    job->src.pub.fill_input_buffer = jpeg_detail::FillInput;
    job->src.pub.skip_input_data = jpeg_detail::SkipInput;
    job->src.pub.resync_to_restart = jpeg_resync_to_restart;
    job->src.pub.term_source = jpeg_detail::TermSource;
    if (!jpeg_detail::Create(*job)) return false;
    job_ = std::move(job);
    return true;
}

namespace {

struct JpegCodecState final : CodecState {
    JpegState jpeg;
    std::vector<std::uint8_t> tables;   // the file's JPEGTables, read with its first strip
    bool tablesRead = false;
};

// The file's JPEGTables, once per file; a file without them decodes strips that carry
// their own. False when the tag's bytes cannot be read or held.
Prepared ReadJpegTables(TIFFIMG& handle, JpegCodecState& state) {
    if (state.tablesRead) return Prepared::ready;
    const IfdEntry* e = FindTag(handle, TagJpegTables);
    if (e != nullptr && e->count != 0) {
        // The tag's bytes are one piece of the file, taken whole.
        if (e->inlineValues != 0 || e->value > handle.fileHandle.Size() ||
            e->count > handle.fileHandle.Size() - e->value)
            return Prepared::refused;
        if (!TryAssign(state.tables, e->count, std::uint8_t{0})) return Prepared::memoryShort;
        if (handle.fileHandle.Seek(e->value) != static_cast<std::int64_t>(e->value) ||
            handle.fileHandle.Read(state.tables.data(), e->count) != static_cast<std::int64_t>(e->count))
            return Prepared::refused;
    }
    state.tablesRead = true;
    return Prepared::ready;
}

Prepared PrepareJpeg(TIFFIMG& image, CodecState& state, std::uint16_t) {
    const Prepared tables = ReadJpegTables(image, static_cast<JpegCodecState&>(state));
    return tables == Prepared::ready ? PrepareJpegDecompressor(state) : tables;
}

struct Jpeg {
    template <class Source, class Sink>
    static DecodeStatus Decode(const CodecCall& call, Source& source, Sink& sink) {
        JpegCodecState& state = StateOf<JpegCodecState>(call);
        return DecodeStatusOf(
            DecodeJpegStrip(state.jpeg, state.tables.data(), state.tables.size(), source, sink, JpegShapeOf(call)));
    }
};

}  // namespace

CodecStatePtr MakeJpegState() { return CodecStatePtr(new (std::nothrow) JpegCodecState); }

JpegState& JpegStateIn(CodecState& state) { return static_cast<JpegCodecState&>(state).jpeg; }

Prepared PrepareJpegDecompressor(CodecState& state) {
    return JpegStateIn(state).Prepare() ? Prepared::ready : Prepared::memoryShort;
}

JpegColour JpegColourOf(const TIFFIMG& handle) {
    if (handle.samplesPerPixel == 1) return JpegColour::grey;
    if (handle.photometric == PhotometricYCbCr) return JpegColour::ycbcrToRgb;
    if (handle.photometric == PhotometricSeparated) return JpegColour::cmyk;
    return handle.samplesPerPixel == 4 ? JpegColour::rgbAlpha : JpegColour::rgb;
}

JpegShape JpegShapeOf(const CodecCall& call) {
    return JpegShape{call.piece.width, call.piece.rows, JpegColourOf(call.image), call.piece.last};
}

std::uint64_t JpegWorkerBytes(const TIFFIMG& image, std::uint64_t, bool) {
    return (64u << 10) + std::uint64_t{image.imageWidth} * image.samplesPerPixel * 16;
}

const Codec JpegCodec{
    .onShortStream = OnDamage::failStrip,
    .ycbcrAsRgb = true,
    .expansion = JpegExpansion,
    .makeState = &MakeJpegState,
    .prepare = &PrepareJpeg,
    .workerBytes = &JpegWorkerBytes,
    .decode = MakeDecodeTable<Jpeg>(),
    .cost = {0.5, 5.0, 0.02},
};

}  // namespace imgwork
