// The library's texts in both encodings. The code page 932 bytes are what the host
// reads; the UTF-8 form is for terminals (PIXFEED_CHARSET=UTF-8).
#pragma once

#include <cstddef>
#include <string_view>

namespace imgwork {

// Selects between the two stored forms of every library message and checks at compile time that a
// message is passed with the argument its text needs. A Msg value indexes MessageTable, Text picks
// the column for the charset, and PlaceholderOf reads the placeholder out of the text found.
// MessageOf joins these in its constructor, so Msg, the table rows and the placeholders in both
// columns have to change together.
enum class Charset { Cp932, Utf8 };

// The numeric value is the row index in MessageTable, so the order here and the order of the rows
// must be the same. Give no enumerator an explicit value.
enum class Msg {
    HandleMemoryShort,
    StripInfoMemoryShort,
    OpenModeUnimplemented,
    ByteOrderMarkMissing,
    NotTiff,
    IfdListMemoryShort,
    ClutMemoryShort,
    TagimgNotReleased,
    ByteOrderUndefined,
    IfdPositionBad,
    IfdStructureBad,
    TagIdUnreadable,
    FieldTypeRefused,
    TagDataMemoryShort,
    TagTypeUnsupported,
    TagStructureBad,
    CompressionUnsupported,
    LayoutUnsupported,
    ColorMapMissing,
    ColorMapCountTooLarge,
    ColorMapBufferShort,
    ColorMapUnreachable,
    ColorMapTruncated,
    TooManyStrips,
    StripTableUnreachable,
    InternalBufferShort,
};

// Rows fill this by position, UTF-8 first. Both members have the same type, so swapped texts would
// still compile and come out in the wrong encoding.
struct MessageText {
    const char* utf8;
    const char* cp932;
};

// The names in the row comments are labels the compiler does not compare with Msg. Some code page
// 932 literals are split, as in "\x94" "F", because a hex escape takes in every hex digit that
// follows: joined, it would read as \x94F, too large for a char. A double-byte character whose
// second byte is 0x5C needs that byte written as \\.
inline constexpr MessageText MessageTable[] = {
    /* HandleMemoryShort */ {"基本情報を格納するﾒﾓﾘが確保出来ません",
        "\x8a\xee\x96{\x8f\xee\x95\xf1\x82\xf0\x8ai\x94[\x82\xb7\x82\xe9\xd2\xd3\xd8\x82\xaa\x8am\x95\xdb\x8fo\x97\x88\x82\xdc\x82\xb9\x82\xf1"},
    /* StripInfoMemoryShort */ {"ｽﾄﾘｯﾌﾟ情報を格納するﾒﾓﾘが確保出来ません",
        "\xbd\xc4\xd8\xaf\xcc\xdf\x8f\xee\x95\xf1\x82\xf0\x8ai\x94[\x82\xb7\x82\xe9\xd2\xd3\xd8\x82\xaa\x8am\x95\xdb\x8fo\x97\x88\x82\xdc\x82\xb9\x82\xf1"},
    /* OpenModeUnimplemented */ {"実装されてないｵｰﾌﾟﾝﾊﾟﾗﾒｰﾀが指定されました",
        "\x8e\xc0\x91\x95\x82\xb3\x82\xea\x82\xc4\x82\xc8\x82\xa2\xb5\xb0\xcc\xdf\xdd\xca\xdf\xd7\xd2\xb0\xc0\x82\xaa\x8ew\x92\xe8\x82\xb3\x82\xea\x82\xdc\x82\xb5\x82\xbd"},
    /* ByteOrderMarkMissing */ {"ﾊﾞｲﾄｵｰﾀﾞｰﾏｰｶが検出出来ません",
        "\xca\xde\xb2\xc4\xb5\xb0\xc0\xde\xb0\xcf\xb0\xb6\x82\xaa\x8c\x9f\x8fo\x8fo\x97\x88\x82\xdc\x82\xb9\x82\xf1"},
    /* NotTiff */ {"このﾌｧｲﾙはTIFFとして認識出来ません",
        "\x82\xb1\x82\xcc\xcc\xa7\xb2\xd9\x82\xcdTIFF\x82\xc6\x82\xb5\x82\xc4\x94" "F\x8e\xaf\x8fo\x97\x88\x82\xdc\x82\xb9\x82\xf1"},
    /* IfdListMemoryShort */ {"IFDﾘｽﾄを格納するﾒﾓﾘが確保出来ません",
        "IFD\xd8\xbd\xc4\x82\xf0\x8ai\x94[\x82\xb7\x82\xe9\xd2\xd3\xd8\x82\xaa\x8am\x95\xdb\x8fo\x97\x88\x82\xdc\x82\xb9\x82\xf1"},
    /* ClutMemoryShort */ {"CLUT用ﾒﾓﾘが確保できません",
        "CLUT\x97p\xd2\xd3\xd8\x82\xaa\x8am\x95\xdb\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1"},
    /* TagimgNotReleased */ {"未解放のTAGIMG構造体が存在します。ﾌﾟﾛｸﾞﾗﾑを確認してください",
        "\x96\xa2\x89\xf0\x95\xfa\x82\xccTAGIMG\x8d\\\x91\xa2\x91\xcc\x82\xaa\x91\xb6\x8d\xdd\x82\xb5\x82\xdc\x82\xb7\x81" "B\xcc\xdf\xdb\xb8\xde\xd7\xd1\x82\xf0\x8am\x94" "F\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2"},
    /* ByteOrderUndefined */ {"未定義のﾊﾞｲﾄｵｰﾀﾞｰが指定されました",
        "\x96\xa2\x92\xe8\x8b`\x82\xcc\xca\xde\xb2\xc4\xb5\xb0\xc0\xde\xb0\x82\xaa\x8ew\x92\xe8\x82\xb3\x82\xea\x82\xdc\x82\xb5\x82\xbd"},
    /* IfdPositionBad */ {"IFDの位置が誤っています( %08lX )",
        "IFD\x82\xcc\x88\xca\x92u\x82\xaa\x8c\xeb\x82\xc1\x82\xc4\x82\xa2\x82\xdc\x82\xb7( %08lX )"},
    /* IfdStructureBad */ {"IFDの構造が誤っています",
        "IFD\x82\xcc\x8d\\\x91\xa2\x82\xaa\x8c\xeb\x82\xc1\x82\xc4\x82\xa2\x82\xdc\x82\xb7"},
    /* TagIdUnreadable */ {"Tag ID が読み込めません",
        "Tag ID \x82\xaa\x93\xc7\x82\xdd\x8d\x9e\x82\xdf\x82\xdc\x82\xb9\x82\xf1"},
    /* FieldTypeRefused */ {"TIFF Rev6.0ではこのﾀｲﾌﾟは利用されていません",
        "TIFF Rev6.0\x82\xc5\x82\xcd\x82\xb1\x82\xcc\xc0\xb2\xcc\xdf\x82\xcd\x97\x98\x97p\x82\xb3\x82\xea\x82\xc4\x82\xa2\x82\xdc\x82\xb9\x82\xf1"},
    /* TagDataMemoryShort */ {"Tag ﾃﾞｰﾀﾘｽﾄを格納するﾒﾓﾘが確保出来ません",
        "Tag \xc3\xde\xb0\xc0\xd8\xbd\xc4\x82\xf0\x8ai\x94[\x82\xb7\x82\xe9\xd2\xd3\xd8\x82\xaa\x8am\x95\xdb\x8fo\x97\x88\x82\xdc\x82\xb9\x82\xf1"},
    /* TagTypeUnsupported */ {"この形式のTAGはｻﾎﾟｰﾄしてません",
        "\x82\xb1\x82\xcc\x8c`\x8e\xae\x82\xccTAG\x82\xcd\xbb\xce\xdf\xb0\xc4\x82\xb5\x82\xc4\x82\xdc\x82\xb9\x82\xf1"},
    /* TagStructureBad */ {"Tagの構造が誤っています",
        "Tag\x82\xcc\x8d\\\x91\xa2\x82\xaa\x8c\xeb\x82\xc1\x82\xc4\x82\xa2\x82\xdc\x82\xb7"},
    /* CompressionUnsupported */ {" %sで圧縮されたﾌｧｲﾙのため、現ﾊﾞｰｼﾞｮﾝでは扱えません",
        " %s\x82\xc5\x88\xb3\x8fk\x82\xb3\x82\xea\x82\xbd\xcc\xa7\xb2\xd9\x82\xcc\x82\xbd\x82\xdf\x81" "A\x8c\xbb\xca\xde\xb0\xbc\xde\xae\xdd\x82\xc5\x82\xcd\x88\xb5\x82\xa6\x82\xdc\x82\xb9\x82\xf1"},
    /* LayoutUnsupported */ {"この形式のTIFFには対応していません",
        "\x82\xb1\x82\xcc\x8c`\x8e\xae\x82\xccTIFF\x82\xc9\x82\xcd\x91\xce\x89\x9e\x82\xb5\x82\xc4\x82\xa2\x82\xdc\x82\xb9\x82\xf1"},
    /* ColorMapMissing */ {"ColorMapは登録されてません",
        "ColorMap\x82\xcd\x93o\x98^\x82\xb3\x82\xea\x82\xc4\x82\xdc\x82\xb9\x82\xf1"},
    /* ColorMapCountTooLarge */ {"この形式のﾃﾞｰﾀは表示出来ません",
        "\x82\xb1\x82\xcc\x8c`\x8e\xae\x82\xcc\xc3\xde\xb0\xc0\x82\xcd\x95\\\x8e\xa6\x8fo\x97\x88\x82\xdc\x82\xb9\x82\xf1"},
    /* ColorMapBufferShort */ {"ColorMapﾊﾞｯﾌｧが確保できません",
        "ColorMap\xca\xde\xaf\xcc\xa7\x82\xaa\x8am\x95\xdb\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1"},
    /* ColorMapUnreachable */ {"ColorMapが読み込めません",
        "ColorMap\x82\xaa\x93\xc7\x82\xdd\x8d\x9e\x82\xdf\x82\xdc\x82\xb9\x82\xf1"},
    /* ColorMapTruncated */ {"ColorMapが途中で終わっています",
        "ColorMap\x82\xaa\x93r\x92\x86\x82\xc5\x8fI\x82\xed\x82\xc1\x82\xc4\x82\xa2\x82\xdc\x82\xb7"},
    /* TooManyStrips */ {"strip数が多すぎます。このﾌｧｲﾙは変換できません",
        "strip\x90\x94\x82\xaa\x91\xbd\x82\xb7\x82\xac\x82\xdc\x82\xb7\x81" "B\x82\xb1\x82\xcc\xcc\xa7\xb2\xd9\x82\xcd\x95\xcf\x8a\xb7\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1"},
    /* StripTableUnreachable */ {"fileの構造に異常があるか、内部でｴﾗｰが発生しました",
        "file\x82\xcc\x8d\\\x91\xa2\x82\xc9\x88\xd9\x8f\xed\x82\xaa\x82\xa0\x82\xe9\x82\xa9\x81" "A\x93\xe0\x95\x94\x82\xc5\xb4\xd7\xb0\x82\xaa\x94\xad\x90\xb6\x82\xb5\x82\xdc\x82\xb5\x82\xbd"},
    /* InternalBufferShort */ {"内部ﾊﾞｯﾌｧが取得できません",
        "\x93\xe0\x95\x94\xca\xde\xaf\xcc\xa7\x82\xaa\x8e\xe6\x93\xbe\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1"},
};

// Compares the number of rows with the last enumerator: InternalBufferShort is 25, so 26 rows are
// required. Two swapped rows would pass. A message added at the end must be named here in its
// place.
static_assert(sizeof(MessageTable) / sizeof(MessageTable[0]) == static_cast<std::size_t>(Msg::InternalBufferShort) + 1);

// The index is not range-checked, so id must be a real enumerator. It is constexpr because
// MessageOf calls it during compilation.
constexpr const char* Text(Msg id, Charset charset) {
    const MessageText& m = MessageTable[static_cast<std::size_t>(id)];
    return charset == Charset::Utf8 ? m.utf8 : m.cp932;
}

// The one argument a text's placeholder asks for.
enum class Placeholder { None, Int, String, HexLong, Unknown };

// Text without a percent sign gives None, the IfdPositionBad text gives HexLong, and a text with
// both %s and %d gives Unknown.
constexpr Placeholder PlaceholderOf(std::string_view text) {
    Placeholder found = Placeholder::None;
    // A byte search suits both encodings: 0x25 is never part of a multibyte character in UTF-8 or
    // code page 932.
    for (std::size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', at + 1)) {
        // A second percent sign is refused whatever follows it, since a message carries at most
        // one argument.
        if (found != Placeholder::None) return Placeholder::Unknown;
        const std::string_view rest = text.substr(at);
        // Only these exact spellings count. "%ld", "%8lX" and even the literal "%%" end as
        // Unknown.
        if (rest.starts_with("%d")) found = Placeholder::Int;
        else if (rest.starts_with("%s")) found = Placeholder::String;
        else if (rest.starts_with("%08lX")) found = Placeholder::HexLong;
        else return Placeholder::Unknown;
    }
    return found;
}

// A message that takes the argument Kind names in both encodings; built from any other
// message, a call does not compile, so the formats are checked where they are used.
template <class Id, Placeholder Kind>
struct MessageOf {
    // Being consteval, it accepts only a message known at compile time, not one picked at run
    // time. It is not explicit, so a bare Msg value converts to the parameter type of Report.
    consteval MessageOf(Id message) : id(message) {
        // Both texts are tested because the charset is a run-time choice. CompressionUnsupported
        // holds %s in each, so it fits Kind String and fails for None. Reaching the throw stops
        // the constant evaluation, which is a compile error, so nothing is thrown at run time.
        if (PlaceholderOf(Text(message, Charset::Cp932)) != Kind || PlaceholderOf(Text(message, Charset::Utf8)) != Kind)
            throw "this message takes another argument";
    }
    // Keeps the id and not a text pointer, as the encoding is not known when the check runs.
    Id id;
};

}  // namespace imgwork
