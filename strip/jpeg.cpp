#include "strip/jpeg.h"

// jpeglib.h wants FILE and size_t declared first.
#include <csetjmp>
#include <cstdio>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

namespace imgwork::jpeg_detail {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

struct SourceManager {
    jpeg_source_mgr pub;
    BlockReader reader;
    bool inTables;   // the JPEGTables stream is being read; it was handed over whole
    bool ranDry;
};

// Everything decoding needs, all of it plain data: libjpeg's errors jump back into the
// frame that set the jump across libjpeg's frames only, and no object there has a
// destructor.
struct Job {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    SourceManager src;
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
// Handed out once the bytes run out, so that libjpeg ends the stream with what it has.
constexpr JOCTET EndMarker[] = {0xFF, JPEG_EOI};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// libjpeg's messages go nowhere; its warnings are still counted.
void OutputMessage(j_common_ptr) {}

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
}

// A setjmp frame: only plain locals, and everything read after a jump is in job.
bool Create(Job& job) {
    if (setjmp(job.err.jump) != 0) return false;
    jpeg_create_decompress(&job.cinfo);
    job.cinfo.src = &job.src.pub;
    job.cinfo.mem->max_memory_to_use = static_cast<long>(JpegBufferLimit);
    return true;
}

// The other setjmp frame, under the same rule.
JpegStatus Run(Job& job) {
    if (setjmp(job.err.jump) != 0) return StatusAfterError(job);
    if (job.tablesSize > 0) {
        HandOver(job.src, job.tables, job.tablesSize, true);
        if (jpeg_read_header(&job.cinfo, FALSE) != JPEG_HEADER_TABLES_ONLY || job.src.ranDry)
            return JpegStatus::badData;
    }
    HandOver(job.src, nullptr, 0, false);
    jpeg_read_header(&job.cinfo, TRUE);

    const JpegShape& shape = *job.shape;
    const unsigned samples = JpegSamples(shape.colour);
    const bool tallerCut = shape.lastStrip && job.cinfo.image_height > shape.rows;
    if (job.cinfo.image_width != shape.width || (job.cinfo.image_height != shape.rows && !tallerCut) ||
        job.cinfo.num_components != static_cast<int>(samples) || job.cinfo.data_precision != 8)
        return JpegStatus::wrongShape;

    // Only YCbCr is converted; every other kind comes out as stored, the Adobe marker's
    // inverted CMYK (and YCCK) apart.
    bool invert = false;
    if (shape.colour == JpegColour::ycbcrToRgb) {
        job.cinfo.jpeg_color_space = JCS_YCbCr;
        job.cinfo.out_color_space = JCS_RGB;
    } else if (shape.colour == JpegColour::cmyk && job.cinfo.saw_Adobe_marker) {
        job.cinfo.out_color_space = JCS_CMYK;
        invert = true;
    } else {
        job.cinfo.jpeg_color_space = JCS_UNKNOWN;
        job.cinfo.out_color_space = JCS_UNKNOWN;
    }
    jpeg_start_decompress(&job.cinfo);
    if (job.cinfo.output_width != shape.width || job.cinfo.output_components != static_cast<int>(samples))
        return JpegStatus::wrongShape;

    // Rows go straight into the sink's memory while they fit, through one row of
    // libjpeg's own memory otherwise.
    const std::size_t rowSize = std::size_t{shape.width} * samples;
    JSAMPARRAY spare = (*job.cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&job.cinfo), JPOOL_IMAGE,
                                                      static_cast<JDIMENSION>(rowSize), 1);
    const RowWriter& out = job.out;
    while (job.rows < shape.rows) {
        const bool inPlace = out.memory != nullptr && out.room / rowSize > job.rows;
        JSAMPROW row = inPlace ? out.memory + job.rows * rowSize : spare[0];
        // The source never suspends, so every call gives a row.
        if (jpeg_read_scanlines(&job.cinfo, &row, 1) != 1) return JpegStatus::badData;
        if (invert)
            for (std::size_t i = 0; i < rowSize; ++i) row[i] = static_cast<JSAMPLE>(~row[i]);
        if (inPlace) out.advance(out.self, rowSize);
        else if (!out.put(out.self, row, rowSize)) return JpegStatus::sinkFull;
        ++job.rows;
    }
    if (job.src.ranDry) return JpegStatus::truncated;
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
    job->src.pub.init_source = jpeg_detail::InitSource;
    job->src.pub.fill_input_buffer = jpeg_detail::FillInput;
    job->src.pub.skip_input_data = jpeg_detail::SkipInput;
    job->src.pub.resync_to_restart = jpeg_resync_to_restart;
    job->src.pub.term_source = jpeg_detail::TermSource;
    if (!jpeg_detail::Create(*job)) return false;
    job_ = std::move(job);
    return true;
}

}  // namespace imgwork
