// What the Linux console makes of names and paths for a UTF-8 terminal.
#include "platform/posix/text_encoding.h"

#include <gtest/gtest.h>

namespace update_patch {
namespace {

struct ShownCase {
  const char* what;
  std::string bytes;
  std::string shown;
  std::size_t width;  // of what is shown
};

TEST(TextEncodingTest, PathsAreShownAsUtf8WithEveryOtherByteEscaped) {
  const ShownCase cases[] = {
      {"ASCII only", "/games/data.pac", "/games/data.pac", 15},
      {"ソ and 表, whose code page 932 forms end in 0x5C", u8"ゲーム/表示ソフト/ソース.pac",
       u8"ゲーム/表示ソフト/ソース.pac", 6 + 1 + 10 + 1 + 10},
      {"half-width kana, one column each", u8"ｿｰｽ.pac", u8"ｿｰｽ.pac", 7},
      {"full-width letters and the ideographic space", u8"ＡＢ\u3000c", u8"ＡＢ\u3000c", 7},
      {"ソ in code page 932: a stray byte, then a backslash", "\x83\x5c.pac", "\\x83\\.pac", 9},
      {"an overlong slash", "a\xC0\xAF", "a\\xc0\\xaf", 9},
      {"a sequence cut off", "\xE3\x82", "\\xe3\\x82", 8},
      {"a surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80", 12},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", 16},
      {"a four-byte character", "\xF0\xA0\x80\x8B", "\xF0\xA0\x80\x8B", 2},
      {"empty", "", "", 0},
  };
  for (const ShownCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ShownPath(c.bytes), c.shown);
    EXPECT_EQ(DisplayWidth(c.shown), c.width);
    // What is shown is shown again as it is.
    EXPECT_EQ(ShownPath(c.shown), c.shown);
  }
}

TEST(TextEncodingTest, ConvertsCodePage932AndMarksBadBytes) {
  EXPECT_EQ(Cp932ToUtf8("\x83\x5c\x95\x5c abc"), u8"ソ表 abc");
  EXPECT_EQ(Cp932ToUtf8("\xbf\xb0\xbd"), u8"ｿｰｽ");
  EXPECT_EQ(Cp932ToUtf8("a\x83"), u8"a\uFFFD");
  EXPECT_EQ(Cp932ToUtf8(""), "");
}

}  // namespace
}  // namespace update_patch
