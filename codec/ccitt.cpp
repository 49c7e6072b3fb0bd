/*
 * Spells out the fax run-length codes as strings of bits and turns them into two kinds of lookup:
 * direct tables for the short codes, and tables ordered by code length that are filled at run
 * time. The second kind lives in a codec state together with the line buffers of two-dimensional
 * rows. A codec's prepare step has to fill that state before its decode step reads it, and the
 * decode steps then hand tables, parameters, source and sink to the row decoders. Two public
 * functions build and find the same tables through an image's context. The codec descriptions at
 * the end tie these steps together for each fax compression.
 */
#include "codec/ccitt.h"

#include <new>

#include "codec/ccitt2d.h"
#include "codec/io.h"
#include "strip/decoder_state.h"

namespace imgwork {

namespace {

// One code of the white or black run-length code, its bits written out first bit first.
struct FaxCode {
    // Pixels in the run, or the marker EolRunLength for the end-of-line code.
    std::uint16_t run;
    // Kept as text because leading zeros count: 0111 and 000111 have the same value, 7, but are
    // different codes.
    const char* bits;
};

// A run of 64 or more takes a make-up code and then a terminating one: 200 white pixels are 192
// (010111) followed by 8 (10011).
constexpr FaxCode WhiteCodes[] = {
    // terminating
    {0, "00110101"}, {1, "000111"}, {2, "0111"}, {3, "1000"}, {4, "1011"}, {5, "1100"},
    {6, "1110"}, {7, "1111"}, {8, "10011"}, {9, "10100"}, {10, "00111"}, {11, "01000"},
    {12, "001000"}, {13, "000011"}, {14, "110100"}, {15, "110101"}, {16, "101010"},
    {17, "101011"}, {18, "0100111"}, {19, "0001100"}, {20, "0001000"}, {21, "0010111"},
    {22, "0000011"}, {23, "0000100"}, {24, "0101000"}, {25, "0101011"}, {26, "0010011"},
    {27, "0100100"}, {28, "0011000"}, {29, "00000010"}, {30, "00000011"}, {31, "00011010"},
    {32, "00011011"}, {33, "00010010"}, {34, "00010011"}, {35, "00010100"}, {36, "00010101"},
    {37, "00010110"}, {38, "00010111"}, {39, "00101000"}, {40, "00101001"}, {41, "00101010"},
    {42, "00101011"}, {43, "00101100"}, {44, "00101101"}, {45, "00000100"}, {46, "00000101"},
    {47, "00001010"}, {48, "00001011"}, {49, "01010010"}, {50, "01010011"}, {51, "01010100"},
    {52, "01010101"}, {53, "00100100"}, {54, "00100101"}, {55, "01011000"}, {56, "01011001"},
    {57, "01011010"}, {58, "01011011"}, {59, "01001010"}, {60, "01001011"}, {61, "00110010"},
    {62, "00110011"}, {63, "00110100"},
    // make-up
    {64, "11011"}, {128, "10010"}, {192, "010111"}, {256, "0110111"}, {320, "00110110"},
    {384, "00110111"}, {448, "01100100"}, {512, "01100101"}, {576, "01101000"},
    {640, "01100111"}, {704, "011001100"}, {768, "011001101"}, {832, "011010010"},
    {896, "011010011"}, {960, "011010100"}, {1024, "011010101"}, {1088, "011010110"},
    {1152, "011010111"}, {1216, "011011000"}, {1280, "011011001"}, {1344, "011011010"},
    {1408, "011011011"}, {1472, "010011000"}, {1536, "010011001"}, {1600, "010011010"},
    {1664, "011000"}, {1728, "010011011"},
};

// The same runs under other codes, so a reader must know the colour before it reads: bits that
// start 0111 are a white run of 2, but in black 011 is already a run of 4.
constexpr FaxCode BlackCodes[] = {
    // terminating
    {0, "0000110111"}, {1, "010"}, {2, "11"}, {3, "10"}, {4, "011"}, {5, "0011"},
    {6, "0010"}, {7, "00011"}, {8, "000101"}, {9, "000100"}, {10, "0000100"},
    {11, "0000101"}, {12, "0000111"}, {13, "00000100"}, {14, "00000111"},
    {15, "000011000"}, {16, "0000010111"}, {17, "0000011000"}, {18, "0000001000"},
    {19, "00001100111"}, {20, "00001101000"}, {21, "00001101100"}, {22, "00000110111"},
    {23, "00000101000"}, {24, "00000010111"}, {25, "00000011000"}, {26, "000011001010"},
    {27, "000011001011"}, {28, "000011001100"}, {29, "000011001101"}, {30, "000001101000"},
    {31, "000001101001"}, {32, "000001101010"}, {33, "000001101011"}, {34, "000011010010"},
    {35, "000011010011"}, {36, "000011010100"}, {37, "000011010101"}, {38, "000011010110"},
    {39, "000011010111"}, {40, "000001101100"}, {41, "000001101101"}, {42, "000011011010"},
    {43, "000011011011"}, {44, "000001010100"}, {45, "000001010101"}, {46, "000001010110"},
    {47, "000001010111"}, {48, "000001100100"}, {49, "000001100101"}, {50, "000001010010"},
    {51, "000001010011"}, {52, "000000100100"}, {53, "000000110111"}, {54, "000000111000"},
    {55, "000000100111"}, {56, "000000101000"}, {57, "000001011000"}, {58, "000001011001"},
    {59, "000000101011"}, {60, "000000101100"}, {61, "000001011010"}, {62, "000001100110"},
    {63, "000001100111"},
    // make-up
    {64, "0000001111"}, {128, "000011001000"}, {192, "000011001001"}, {256, "000001011011"},
    {320, "000000110011"}, {384, "000000110100"}, {448, "000000110101"},
    {512, "0000001101100"}, {576, "0000001101101"}, {640, "0000001001010"},
    {704, "0000001001011"}, {768, "0000001001100"}, {832, "0000001001101"},
    {896, "0000001110010"}, {960, "0000001110011"}, {1024, "0000001110100"},
    {1088, "0000001110101"}, {1152, "0000001110110"}, {1216, "0000001110111"},
    {1280, "0000001010010"}, {1344, "0000001010011"}, {1408, "0000001010100"},
    {1472, "0000001010101"}, {1536, "0000001011010"}, {1600, "0000001011011"},
    {1664, "0000001100100"}, {1728, "0000001100101"},
};

// In both tables: the extended make-up codes and the EOL.
constexpr FaxCode SharedCodes[] = {
    {1792, "00000001000"}, {1856, "00000001100"}, {1920, "00000001101"},
    {1984, "000000010010"}, {2048, "000000010011"}, {2112, "000000010100"},
    {2176, "000000010101"}, {2240, "000000010110"}, {2304, "000000010111"},
    {2368, "000000011100"}, {2432, "000000011101"}, {2496, "000000011110"},
    {2560, "000000011111"}, {EolRunLength, "000000000001"},
};

// Counts up to the terminating null; constexpr so that the static checks below can use it.
constexpr unsigned CodeLength(const char* bits) {
    unsigned n = 0;
    while (bits[n] != '\0') ++n;
    return n;
}

// Reads the bits as a binary number, first bit highest: 0111 gives 0, 1, 3, 7. Leading zeros
// vanish, so a value identifies a code only together with its length.
constexpr unsigned CodeValue(const char* bits) {
    unsigned v = 0;
    for (unsigned i = 0; bits[i] != '\0'; ++i) v = v * 2 + static_cast<unsigned>(bits[i] - '0');
    return v;
}

// True for equal strings as well, which is how a duplicated code is caught. If b is the shorter
// one, its terminating null differs from a's next bit, so the loop stops before it reads past b.
constexpr bool IsPrefixOf(const char* a, const char* b) {
    for (unsigned i = 0; a[i] != '\0'; ++i)
        if (b[i] != a[i]) return false;
    return true;
}

// Every code is 2 to 13 bits of 0 and 1, has a value below 256 (the slots of a row), and
// no code of a colour begins another one, so the bit-by-bit search finds exactly one.
template <std::size_t N>
constexpr bool AreDecodable(const FaxCode (&codes)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        const unsigned length = CodeLength(codes[i].bits);
        // EnterCodes uses the length as a row index and the value as a slot index without a check
        // of its own, so these limits are what keep a colour's codes inside the table.
        if (length < 2 || length > 13 || CodeValue(codes[i].bits) > 255) return false;
        for (unsigned k = 0; k < length; ++k)
            if (codes[i].bits[k] != '0' && codes[i].bits[k] != '1') return false;
        for (std::size_t j = 0; j < N; ++j)
            if (i != j && IsPrefixOf(codes[i].bits, codes[j].bits)) return false;
        // Both directions matter, since a shared code may be longer or shorter than the colour's
        // code, and both kinds end up in the same table.
        for (const FaxCode& shared : SharedCodes)
            if (IsPrefixOf(codes[i].bits, shared.bits) || IsPrefixOf(shared.bits, codes[i].bits)) return false;
    }
    return true;
}
// 64 terminating codes for runs 0 to 63, and 27 make-up codes for 64 to 1728 in steps of 64.
static_assert(std::size(WhiteCodes) == 64 + 27 && std::size(BlackCodes) == 64 + 27);
static_assert(AreDecodable(WhiteCodes) && AreDecodable(BlackCodes));

// Builds a table indexed by the next ShortCodeBits bits of input, so that one access gives both
// the run and the number of bits to consume. Entries that no short code covers keep their
// value-initialised content.
template <std::size_t N>
constexpr ShortCodeTable MakeShortCodes(const FaxCode (&codes)[N]) {
    ShortCodeTable table{};
    for (const FaxCode& code : codes) {
        const unsigned length = CodeLength(code.bits);
        if (length > ShortCodeBits) continue;
        // A shorter code owns each index that begins with its bits. With a lookup of 8 bits, 0111
        // would have a spread of 16 and fill 112 to 127. No code begins another, so these ranges
        // cannot overlap.
        const unsigned spread = 1u << (ShortCodeBits - length);
        const unsigned first = CodeValue(code.bits) * spread;
        for (unsigned i = first; i < first + spread; ++i)
            table[i] = ShortCode{code.run, static_cast<std::uint8_t>(length)};
    }
    return table;
}

// Adds codes to a table without clearing it, so a colour's own list and the shared list can be
// entered one after the other. White run 2 (0111) goes to row 4, slot 7; white run 1 (000111) goes
// to row 6, slot 7.
template <std::size_t N>
void EnterCodes(HuffmanTable& table, const FaxCode (&codes)[N]) {
    for (const FaxCode& code : codes) {
        HuffmanRow& row = table[CodeLength(code.bits)];
        const auto value = static_cast<std::int16_t>(CodeValue(code.bits));
        // Keeps the maximum because the lists are not sorted by value and two lists feed the same
        // row.
        if (row.largestCode < value) row.largestCode = value;
        row.slots[static_cast<std::size_t>(value)] = code.run;
    }
}

// Must run before EnterCodes, which only ever raises largestCode. The -1 lies below every code
// value, so a row without codes stays recognisable. A slot of 0 is not such a sign, because 0 is
// also a valid run.
void ClearTable(HuffmanTable& table) {
    for (HuffmanRow& row : table) {
        row.largestCode = -1;
        row.slots.fill(0);
    }
}

}  // namespace

// Every shared code is longer than the lookup, so the colours' own lists make it whole.
static_assert(ShortCodeBits < 11);
extern const ShortCodeTable WhiteShortCodes = MakeShortCodes(WhiteCodes);
extern const ShortCodeTable BlackShortCodes = MakeShortCodes(BlackCodes);

namespace {

// The code tables, built on the first strip of a file, and the two-dimensional rows'
// lines, sized by the width.
struct CcittState final : CodecState {
    // Filled by Build; the contents are the same for every image.
    HuffmanTables tables;
    // Set only after Build has run. PrepareOneD uses it to skip the work, HuffmanTablesOf to hold
    // back tables that are not filled yet.
    bool built = false;
    // Sized by PrepareTwoD; the one-dimensional codecs leave it alone.
    FaxLines lines;
};

// Gives null when memory runs out instead of throwing. The function also identifies the state: Get
// and Find are passed its address, and the casts to CcittState rely on that.
CodecStatePtr MakeCcittState() { return CodecStatePtr(new (std::nothrow) CcittState); }

// Clears first, so building again over filled tables gives the same result.
void Build(HuffmanTables& tables) {
    ClearTable(tables.white);
    ClearTable(tables.black);
    EnterCodes(tables.white, WhiteCodes);
    EnterCodes(tables.white, SharedCodes);
    EnterCodes(tables.black, BlackCodes);
    EnterCodes(tables.black, SharedCodes);
}

}  // namespace

// Creates the state if needed and fills its tables, even if they were built before. Returns 0 on
// success, or -1 if the image has no context or work area or the state cannot be had.
int BuildHuffmanTables(TIFFIMG& handle) {
    if (handle.ctx == nullptr || !handle.ctx->work) return -1;
    CodecState* state = handle.ctx->work->codecStates.Get(&MakeCcittState);
    if (state == nullptr) return -1;
    auto& own = static_cast<CcittState&>(*state);
    Build(own.tables);
    own.built = true;
    return 0;
}

// Only looks: it creates and builds nothing, and gives null until the tables are built. The
// pointer leads into the codec state, so it must not outlive it.
const HuffmanTables* HuffmanTablesOf(const ImgContext& ctx) {
    if (!ctx.work) return nullptr;
    const CodecState* state = ctx.work->codecStates.Find(&MakeCcittState);
    return state != nullptr && static_cast<const CcittState*>(state)->built ? &static_cast<const CcittState*>(state)->tables
                                                                            : nullptr;
}

// Describes the image as a whole; ParamsFor replaces width and rows for a single piece.
FaxParams FaxParamsOf(const TIFFIMG& handle) {
    FaxParams params;
    params.width = handle.imageWidth;
    params.rows = handle.rowsPerStrip;
    params.t4Options = T4OptionsOf(handle);
    // The bit reader takes FillOrder 2 bytes least significant bit first; the rows it
    // writes are most significant bit first whatever the file's order.
    params.lsbFirst = handle.fillOrder == 2;
    // The classic reading's bilevel rows keep the file's convention, white a pixel of 0
    // only where WhiteIsZero says so; a palette's indices are the code's colours as they
    // stand, white 0. The extended reading writes runs as libtiff does, white as 0-bits
    // whatever the photometric, which then shows them.
    const bool classic = handle.ctx != nullptr && handle.ctx->reading == Reading::Classic;
    // In the classic reading a BlackIsZero image gets white 0xFF and black 0x00, while WhiteIsZero
    // and palette images get the reverse. An image without a context counts as not classic.
    const bool whiteIsOne =
        classic && handle.photometric != PhotometricWhiteIsZero && handle.photometric != PhotometricPalette;
    params.whiteRunByte = whiteIsOne ? 0xFF : 0x00;
    // The complement is computed as an int, so the cast is needed to cut it back to one byte.
    params.blackRunByte = static_cast<std::uint8_t>(~params.whiteRunByte);
    return params;
}

namespace {

// Needs neither image nor width, since the tables depend on neither. Later calls with the same
// state cost only the test of the flag, and it cannot fail.
Prepared PrepareOneD(TIFFIMG&, CodecState& state, std::uint16_t) {
    auto& own = static_cast<CcittState&>(state);
    if (!own.built) {
        Build(own.tables);
        own.built = true;
    }
    return Prepared::ready;
}

Prepared PrepareTwoD(TIFFIMG& image, CodecState& state, std::uint16_t width) {
    (void)PrepareOneD(image, state, width);
    // The tables are kept from earlier calls, but the lines are prepared each time because the
    // width may differ. If that fails, the tables stay built and only this preparation reports the
    // shortage.
    return static_cast<CcittState&>(state).lines.Prepare(width) ? Prepared::ready : Prepared::memoryShort;
}

// Widens the width to 64 bits before multiplying, so the product cannot overflow. A width of 1728
// gives 6912 + 64 = 6976 bytes on top of the tables. The one-dimensional codecs report the same
// figure.
std::uint64_t FaxWorkerBytes(const TIFFIMG& image, std::uint64_t, bool) {
    return sizeof(HuffmanTables) + 4 * std::uint64_t{image.imageWidth} + 64;
}

constexpr std::uint32_t T4TwoDimensional = 0x1;

// Group 3 with two-dimensional rows is read by the extended reading alone.
const Codec* Group3ForImage(const Codec& self, const TIFFIMG& image, bool extended) {
    // Only this bit decides; other option bits leave the choice of codec unchanged.
    if ((T4OptionsOf(image) & T4TwoDimensional) == 0) return &self;
    return extended ? &Group3TwoDCodec : nullptr;
}

// Starts from the image's settings, then takes the size from the piece. The caller picks the row
// count: the one-dimensional decoders pass fullRows, the two-dimensional ones rows.
FaxParams ParamsFor(const CodecCall& call, std::uint32_t rows) {
    FaxParams params = FaxParamsOf(call.image);
    params.width = call.piece.width;
    params.rows = rows;
    return params;
}

// Adapter that MakeDecodeTable instantiates. It dereferences the image's context and reads the
// state's tables, so both must exist and PrepareOneD must have run.
struct ModifiedHuffman {
    template <class Source, class Sink>
    static DecodeStatus Decode(const CodecCall& call, Source& source, Sink& sink) {
        return DecodeModifiedHuffman(*call.image.ctx, StateOf<CcittState>(call).tables,
                                     ParamsFor(call, call.piece.fullRows), source, sink, call.piece.byteCount);
    }
};

struct ModifiedHuffmanWords {
    template <class Source, class Sink>
    static DecodeStatus Decode(const CodecCall& call, Source& source, Sink& sink) {
        FaxParams params = ParamsFor(call, call.piece.fullRows);
        // The one difference from ModifiedHuffman; FaxParamsOf does not set this flag.
        params.wordAligned = true;
        return DecodeModifiedHuffman(*call.image.ctx, StateOf<CcittState>(call).tables, params, source, sink,
                                     call.piece.byteCount);
    }
};

struct Group3 {
    template <class Source, class Sink>
    static DecodeStatus Decode(const CodecCall& call, Source& source, Sink& sink) {
        const DecodeStatus status = DecodeGroup3(*call.image.ctx, StateOf<CcittState>(call).tables,
                                                 ParamsFor(call, call.piece.fullRows), source, sink,
                                                 call.piece.byteCount);
        // Bytes in which no row begins (no EOL found) gave the image nothing.
        const bool noRow = call.piece.byteCount != 0 && call.piece.width != 0 && sink.Written() == 0;
        // Overrides even a successful status. An empty piece or one of zero width is exempt, as no
        // output is expected from it.
        return noRow ? DecodeStatus::badCode : status;
    }
};

// Also takes the state's lines, so its codec must prepare with PrepareTwoD; PrepareOneD would
// leave them unsized.
struct Group3TwoD {
    template <class Source, class Sink>
    static DecodeStatus Decode(const CodecCall& call, Source& source, Sink& sink) {
        CcittState& state = StateOf<CcittState>(call);
        return DecodeGroup3TwoD(*call.image.ctx, state.tables, ParamsFor(call, call.piece.rows), state.lines, source,
                                sink, call.piece.byteCount);
    }
};

// Uses tables and lines in the same way as Group3TwoD and has the same need for PrepareTwoD.
struct Group4 {
    template <class Source, class Sink>
    static DecodeStatus Decode(const CodecCall& call, Source& source, Sink& sink) {
        CcittState& state = StateOf<CcittState>(call);
        return DecodeGroup4(*call.image.ctx, state.tables, ParamsFor(call, call.piece.rows), state.lines, source,
                            sink, call.piece.byteCount);
    }
};

}  // namespace

// A row from one bit (a Group 4 row that repeats the one above); EOLs cost more.
constexpr Expansion FaxExpansion{true, 0, 8, 0};

// A damaged row ends the strip as a failure; running out of bytes does not.
const Codec ModifiedHuffmanCodec{
    .onDamage = OnDamage::failStrip,
    .appliesFillOrder = true,
    .expansion = FaxExpansion,
    .makeState = &MakeCcittState,
    .prepare = &PrepareOneD,
    .workerBytes = &FaxWorkerBytes,
    .decode = MakeDecodeTable<ModifiedHuffman>(),
    .cost = {1.0, 20.0},
};

// Sets no expansion or cost, so those members keep their defaults.
const Codec ModifiedHuffmanWordsCodec{
    .onDamage = OnDamage::failStrip,
    .appliesFillOrder = true,
    .makeState = &MakeCcittState,
    .prepare = &PrepareOneD,
    .workerBytes = &FaxWorkerBytes,
    .decode = MakeDecodeTable<ModifiedHuffmanWords>(),
};

// The entry for both kinds of Group 3: forImage keeps this codec, passes the image on to
// Group3TwoDCodec, or gives null where the reading does not take such rows.
const Codec Group3Codec{
    .onDamage = OnDamage::failStrip,
    .appliesFillOrder = true,
    .expansion = FaxExpansion,
    .makeState = &MakeCcittState,
    .prepare = &PrepareOneD,
    .workerBytes = &FaxWorkerBytes,
    .forImage = &Group3ForImage,
    .decode = MakeDecodeTable<Group3>(),
    .cost = {1.0, 20.0},
};

// Chosen through Group3ForImage, and has no forImage of its own, so the choice is not made twice.
const Codec Group3TwoDCodec{
    .onDamage = OnDamage::failStrip,
    .appliesFillOrder = true,
    .expansion = FaxExpansion,
    .makeState = &MakeCcittState,
    .prepare = &PrepareTwoD,
    .workerBytes = &FaxWorkerBytes,
    .decode = MakeDecodeTable<Group3TwoD>(),
    .cost = {1.0, 20.0},
};

// Shares the state type and preparation of Group3TwoDCodec; only the decode table differs.
const Codec Group4Codec{
    .onDamage = OnDamage::failStrip,
    .appliesFillOrder = true,
    .expansion = FaxExpansion,
    .makeState = &MakeCcittState,
    .prepare = &PrepareTwoD,
    .workerBytes = &FaxWorkerBytes,
    .decode = MakeDecodeTable<Group4>(),
    .cost = {1.0, 20.0},
};

}  // namespace imgwork
