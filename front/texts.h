// The front end's own console texts in both encodings, beside the library's.
#pragma once

#include <cstddef>

#include "tiff/messages.h"

namespace pixfeed {

enum class FrontMsg {
    PluginNotice,
    Usage,
    InputMissing,
    OutputNotCreated,
    ClassUnsupported,
    WorkAreaInitFailed,
    OutBuffShort,
    StripUnreadable,
    LineUnreadable,
    OutputWriteFailed,
    PageMissing,
    WorkBuffShort,
};

inline constexpr imgwork::MessageText FrontTable[] = {
    /* PluginNotice */ {"MRX Plug-inです。TIFF->Z9変換にはPICTRANを御利用下さい^^;",
        "MRX Plug-in\x82\xc5\x82\xb7\x81" "BTIFF->Z9\x95\xcf\x8a\xb7\x82\xc9\x82\xcdPICTRAN\x82\xf0\x8c\xe4\x97\x98\x97p\x89\xba\x82\xb3\x82\xa2^^;"},
    /* Usage */ {"呼び出し形式は >pixfeed MX210K[M|C] input output です。",
        "\x8c\xc4\x82\xd1\x8fo\x82\xb5\x8c`\x8e\xae\x82\xcd >pixfeed MX210K[M|C] input output \x82\xc5\x82\xb7\x81" "B"},
    /* InputMissing */ {"入力ﾌｧｲﾙが存在しないか、TIFFﾌｧｲﾙではありません\n",
        "\x93\xfc\x97\xcd\xcc\xa7\xb2\xd9\x82\xaa\x91\xb6\x8d\xdd\x82\xb5\x82\xc8\x82\xa2\x82\xa9\x81" "ATIFF\xcc\xa7\xb2\xd9\x82\xc5\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x0a"},
    /* OutputNotCreated */ {"出力ﾌｧｲﾙが作成出来ません",
        "\x8fo\x97\xcd\xcc\xa7\xb2\xd9\x82\xaa\x8d\xec\x90\xac\x8fo\x97\x88\x82\xdc\x82\xb9\x82\xf1"},
    /* ClassUnsupported */ {"このTIFF Classはｻﾎﾟｰﾄしていません(Class ID %d)\n",
        "\x82\xb1\x82\xccTIFF Class\x82\xcd\xbb\xce\xdf\xb0\xc4\x82\xb5\x82\xc4\x82\xa2\x82\xdc\x82\xb9\x82\xf1(Class ID %d)\x0a"},
    /* WorkAreaInitFailed */ {"ﾜｰｸｴﾘｱの初期化に失敗しました",
        "\xdc\xb0\xb8\xb4\xd8\xb1\x82\xcc\x8f\x89\x8a\xfa\x89\xbb\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd"},
    /* OutBuffShort */ {"ﾜｰｸﾒﾓﾘが確保出来ません(outBuff)",
        "\xdc\xb0\xb8\xd2\xd3\xd8\x82\xaa\x8am\x95\xdb\x8fo\x97\x88\x82\xdc\x82\xb9\x82\xf1(outBuff)"},
    /* StripUnreadable */ {"\r入力ﾌｧｲﾙが読み込めません(%d strip)\n",
        "\x0d\x93\xfc\x97\xcd\xcc\xa7\xb2\xd9\x82\xaa\x93\xc7\x82\xdd\x8d\x9e\x82\xdf\x82\xdc\x82\xb9\x82\xf1(%d strip)\x0a"},
    /* LineUnreadable */ {"\r入力ﾌｧｲﾙが読み込めません(%d line)\n",
        "\x0d\x93\xfc\x97\xcd\xcc\xa7\xb2\xd9\x82\xaa\x93\xc7\x82\xdd\x8d\x9e\x82\xdf\x82\xdc\x82\xb9\x82\xf1(%d line)\x0a"},
    /* OutputWriteFailed */ {"\r出力ファイルが作成出来ません",
        "\x0d\x8fo\x97\xcd\x83t\x83@\x83" "C\x83\x8b\x82\xaa\x8d\xec\x90\xac\x8fo\x97\x88\x82\xdc\x82\xb9\x82\xf1"},
    /* PageMissing */ {"指定されたﾍﾟｰｼﾞがありません(%d page)",
        "\x8ew\x92\xe8\x82\xb3\x82\xea\x82\xbd\xcd\xdf\xb0\xbc\xde\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1(%d page)"},
    /* WorkBuffShort */ {"ﾜｰｸﾒﾓﾘが確保出来ません(workBuff)",
        "\xdc\xb0\xb8\xd2\xd3\xd8\x82\xaa\x8am\x95\xdb\x8fo\x97\x88\x82\xdc\x82\xb9\x82\xf1(workBuff)"},
};

static_assert(sizeof(FrontTable) / sizeof(FrontTable[0]) == static_cast<std::size_t>(FrontMsg::WorkBuffShort) + 1);

constexpr const char* Text(FrontMsg id, imgwork::Charset charset) {
    const imgwork::MessageText& m = FrontTable[static_cast<std::size_t>(id)];
    return charset == imgwork::Charset::Utf8 ? m.utf8 : m.cp932;
}

using PlainText = imgwork::MessageOf<FrontMsg, imgwork::Placeholder::None>;
using NumberText = imgwork::MessageOf<FrontMsg, imgwork::Placeholder::Int>;

}  // namespace pixfeed
