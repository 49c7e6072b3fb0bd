/*
 * Supplies the tables, the row buffer and the codec entry for 24-bit LogLuv strips put out as
 * 8-bit RGB. The chromaticity of each index is worked out during compilation from rows of u'v'
 * cells and shared read-only through Chromas(), while the luminance table and the row belong to a
 * SgiLog24State. Prepare fills that state and comes before Decode, which hands it to
 * DecodeSgiLog24 with the piece's width and rows. SgiLog24ForImage settles whether an image is
 * taken, and SgiLog24AsDecoded restates the image as the RGB that comes out.
 */
#include "codec/sgilog24.h"

#include <cmath>
#include <new>

#include "codec/io.h"

namespace imgwork {

namespace sgilog24 {

namespace {

// The rows of cells, from v' = 0.016940 up in steps of 0.0035: where each row's u'
// starts and how many cells it holds; an index counts the cells of the rows before.
struct CellRow {
    // The left edge of the row's first cell, not its centre; MakeChromas adds half a cell.
    float uStart;
    // A byte is enough: the longest rows hold 177 cells.
    std::uint8_t cells;
};
// The side of a cell in both directions: its width in u' and its height in v'.
constexpr float CellSize = 0.0035f;
constexpr float VStart = 0.016940f;
constexpr CellRow CellRows[] = {
    {0.247663f, 4}, {0.243779f, 6}, {0.241684f, 7}, {0.237874f, 9}, {0.235906f, 10}, {0.232153f, 12},
    {0.228352f, 14}, {0.226259f, 15}, {0.222371f, 17}, {0.220410f, 18}, {0.214710f, 21}, {0.212714f, 22},
    {0.210721f, 23}, {0.204976f, 26}, {0.202986f, 27}, {0.199245f, 29}, {0.195525f, 31}, {0.193560f, 32},
    {0.189878f, 34}, {0.186216f, 36}, {0.186216f, 36}, {0.182592f, 38}, {0.179003f, 40}, {0.175466f, 42},
    {0.172001f, 44}, {0.172001f, 44}, {0.168612f, 46}, {0.168612f, 46}, {0.163575f, 49}, {0.158642f, 52},
    {0.158642f, 52}, {0.158642f, 52}, {0.153815f, 55}, {0.153815f, 55}, {0.149097f, 58}, {0.149097f, 58},
    {0.142746f, 62}, {0.142746f, 62}, {0.142746f, 62}, {0.138270f, 65}, {0.138270f, 65}, {0.138270f, 65},
    {0.132166f, 69}, {0.132166f, 69}, {0.126204f, 73}, {0.126204f, 73}, {0.126204f, 73}, {0.120381f, 77},
    {0.120381f, 77}, {0.120381f, 77}, {0.120381f, 77}, {0.112962f, 82}, {0.112962f, 82}, {0.112962f, 82},
    {0.107450f, 86}, {0.107450f, 86}, {0.107450f, 86}, {0.107450f, 86}, {0.100343f, 91}, {0.100343f, 91},
    {0.100343f, 91}, {0.095126f, 95}, {0.095126f, 95}, {0.095126f, 95}, {0.095126f, 95}, {0.088276f, 100},
    {0.088276f, 100}, {0.088276f, 100}, {0.088276f, 100}, {0.081523f, 105}, {0.081523f, 105}, {0.081523f, 105},
    {0.081523f, 105}, {0.074861f, 110}, {0.074861f, 110}, {0.074861f, 110}, {0.074861f, 110}, {0.068290f, 115},
    {0.068290f, 115}, {0.068290f, 115}, {0.068290f, 115}, {0.063573f, 119}, {0.063573f, 119}, {0.063573f, 119},
    {0.063573f, 119}, {0.057219f, 124}, {0.057219f, 124}, {0.057219f, 124}, {0.057219f, 124}, {0.050985f, 129},
    {0.050985f, 129}, {0.050985f, 129}, {0.050985f, 129}, {0.050985f, 129}, {0.044859f, 134}, {0.044859f, 134},
    {0.044859f, 134}, {0.044859f, 134}, {0.040571f, 138}, {0.040571f, 138}, {0.040571f, 138}, {0.040571f, 138},
    {0.036339f, 142}, {0.036339f, 142}, {0.036339f, 142}, {0.036339f, 142}, {0.032139f, 146}, {0.032139f, 146},
    {0.032139f, 146}, {0.032139f, 146}, {0.027947f, 150}, {0.027947f, 150}, {0.027947f, 150}, {0.023739f, 154},
    {0.023739f, 154}, {0.023739f, 154}, {0.023739f, 154}, {0.019504f, 158}, {0.019504f, 158}, {0.019504f, 158},
    {0.016976f, 161}, {0.016976f, 161}, {0.016976f, 161}, {0.016976f, 161}, {0.012639f, 165}, {0.012639f, 165},
    {0.012639f, 165}, {0.009991f, 168}, {0.009991f, 168}, {0.009991f, 168}, {0.009016f, 170}, {0.009016f, 170},
    {0.009016f, 170}, {0.006217f, 173}, {0.006217f, 173}, {0.005097f, 175}, {0.005097f, 175}, {0.005097f, 175},
    {0.003909f, 177}, {0.003909f, 177}, {0.002340f, 177}, {0.002389f, 170}, {0.001068f, 164}, {0.001653f, 157},
    {0.000717f, 150}, {0.001614f, 143}, {0.000270f, 136}, {0.000484f, 129}, {0.001103f, 123}, {0.001242f, 115},
    {0.001188f, 109}, {0.001011f, 103}, {0.000709f, 97}, {0.000301f, 89}, {0.002416f, 82}, {0.003251f, 76},
    {0.003246f, 69}, {0.004141f, 62}, {0.005963f, 55}, {0.008839f, 47}, {0.010490f, 40}, {0.016994f, 31},
    {0.023659f, 21},};
constexpr std::size_t CellCount = 16289;
// Equal-energy white, u' = 4/19 and v' = 9/19: ChromaOf makes x = y = 1/3 of it, so X/Y and Z/Y
// are both 1.
constexpr double NeutralU = 0.210526316, NeutralV = 0.473684211;

// Gives X/Y and Z/Y, so that a pixel's X and Z follow from a multiplication by its Y. The cells'
// v' starts above 0, which keeps y from being a zero divisor.
constexpr Chroma ChromaOf(double u, double v) {
    const double s = 1.0 / (6.0 * u - 16.0 * v + 12.0);
    const double x = 9.0 * u * s, y = 4.0 * v * s;
    return {x / y, (1.0 - x - y) / y};
}

// Walks the rows in index order and takes each cell at its centre. Index 0 is u' 0.249413, v'
// 0.01869; the first row holds 4 cells, so index 4 opens the second at u' 0.245529, v' 0.02219.
constexpr std::array<Chroma, Indices> MakeChromas() {
    std::array<Chroma, Indices> chromas{};
    std::size_t index = 0;
    for (std::size_t row = 0; row < std::size(CellRows); ++row) {
        const double v = double{VStart} + (static_cast<double>(row) + 0.5) * double{CellSize};
        for (unsigned cell = 0; cell < CellRows[row].cells; ++cell)
            chromas[index++] =
                ChromaOf(double{CellRows[row].uStart} + (cell + 0.5) * double{CellSize}, v);
    }
    // Indices from 16289 up name no cell; they get the neutral chromaticity, so a stray index
    // gives grey rather than a read of an unset entry.
    for (; index < Indices; ++index) chromas[index] = ChromaOf(NeutralU, NeutralV);
    return chromas;
}

constexpr std::size_t CellsInRows() {
    std::size_t n = 0;
    for (const CellRow& row : CellRows) n += row.cells;
    return n;
}
// An index has its meaning from the counts of the rows before it, so one wrong count would shift
// the colours of every later row. A changed sum stops the build here.
static_assert(CellsInRows() == CellCount);

constexpr std::array<Chroma, Indices> ChromaTable = MakeChromas();

}  // namespace

const std::array<Chroma, Indices>& Chromas() { return ChromaTable; }

}  // namespace sgilog24

bool SgiLog24State::Prepare(std::uint16_t width) {
    // The luminances don't depend on the width, so they are built once and outlive a change of
    // width or a failed row allocation.
    if (!tables_) {
        // Code 0 is set apart as true black; the formula would give it a small positive Y.
        luminance_[0] = 0.0;
        // Y = 2^((p + 0.5) / 64 - 12), the middle of the code's step: 64 codes double it, and p =
        // 1 gives about 0.000248.
        for (unsigned p = 1; p < luminance_.size(); ++p)
            luminance_[p] = std::exp(M_LN2 / 64.0 * (p + 0.5) - M_LN2 * 12.0);
        tables_ = true;
    }
    // The pointer is tested too: after a failed allocation width_ is 0, and a width of 0 would
    // otherwise pass as prepared.
    if (row_ && width_ == width) return true;
    // Three bytes a pixel, so a width of 100 takes 300. The new row is allocated before the old
    // one is freed, so both exist for a moment.
    row_.reset(new (std::nothrow) std::uint8_t[3 * std::size_t{width == 0 ? 1u : width}]);
    width_ = row_ ? width : 0;
    return static_cast<bool>(row_);
}

namespace {

constexpr std::uint16_t PhotometricLogLuv = 32845;

struct SgiLog24CodecState final : CodecState {
    SgiLog24State sgiLog24;
};

// The pointer is empty when memory is short, as the allocation doesn't throw.
CodecStatePtr MakeSgiLog24State() { return CodecStatePtr(new (std::nothrow) SgiLog24CodecState); }

// LogLuv alone, which renders as RGB and is read so once the image states it; its
// luminance-only kind is SGILog's.
const Codec* SgiLog24ForImage(const Codec& self, const TIFFIMG& image, bool) {
    const bool logLuv = image.photometric == PhotometricLogLuv || image.photometric == PhotometricRgb;
    // Three stored bytes make up a whole pixel, so separate planes (planarConfig 2) are refused.
    return logLuv && image.planarConfig != 2 ? &self : nullptr;
}

void SgiLog24AsDecoded(TIFFIMG& image) {
    image.photometric = PhotometricRgb;
    image.samplesPerPixel = 3;
    image.bitsPerSample = 8;
}

Prepared PrepareSgiLog24(TIFFIMG&, CodecState& state, std::uint16_t width) {
    // The cast is unchecked: the state has to be one that MakeSgiLog24State made.
    return static_cast<SgiLog24CodecState&>(state).sgiLog24.Prepare(width) ? Prepared::ready : Prepared::memoryShort;
}

// The row of RGB plus a fixed amount for the state: a width of 1000 gives 3000 + 8192 + 64 = 11256
// bytes. The width is widened before it is multiplied.
std::uint64_t SgiLog24WorkerBytes(const TIFFIMG& image, std::uint64_t, bool) {
    return 3 * std::uint64_t{image.imageWidth} + 8 * 1024 + 64;
}

struct SgiLog24 {
    template <class Source, class Sink>
    static DecodeStatus Decode(const CodecCall& call, Source& source, Sink& sink) {
        return DecodeSgiLog24(StateOf<SgiLog24CodecState>(call).sgiLog24, source, sink, call.piece.width,
                              call.piece.rows);
    }
};

}  // namespace

// Three stored bytes make three of RGB; a row short of its bytes is still a row.
const Codec SgiLog24Codec{
    .expansion = {true, 1, 0, 0},
    .makeState = &MakeSgiLog24State,
    .prepare = &PrepareSgiLog24,
    .workerBytes = &SgiLog24WorkerBytes,
    .forImage = &SgiLog24ForImage,
    .asDecoded = &SgiLog24AsDecoded,
    .decode = MakeDecodeTable<SgiLog24>(),
};

}  // namespace imgwork
