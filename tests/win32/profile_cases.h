// Settings files on which our INI reader and the Windows private-profile calls agree. The
// Windows layer tests hold both to these values under Wine; the native tests hold our reader.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace update_patch::test {

// Tables of settings-file bytes with the answer a lookup in them must give, as one list each for
// string lookups, integer lookups and fallbacks. Most cases carry the whole file as bytes, so a
// test can write it to disk for the Windows calls and hand the same bytes to the reader that works
// in memory. A test walks a list, runs each reader on the case and compares with the one expected
// value, so changing that value changes what is asked of all of them. The lists are built anew on
// each call and share no state.
inline constexpr int kProfileIntFallback = -1;
// The capacity counts the terminating NUL, so the longest value that can come back is 259 bytes.
inline constexpr std::size_t kProfileCapacity = 260;

// A lookup with fallback "" into kProfileCapacity bytes.
struct ProfileStringCase {
  const char* what;
  // A std::string and not a C string, because two of the cases hold a NUL byte and the bytes after
  // it must stay in the file.
  std::string file;
  // Passed to the lookup as it stands. It may differ from the file in letter case or carry blanks
  // of its own, as " INSTALL\t" does.
  const char* section;
  const char* key;
  // Without the terminating NUL. Its size is also the length that GetPrivateProfileStringA must
  // return, so it must hold no NUL itself.
  std::string expected;
};

// "IsInstall" of "INSTALL" with fallback kProfileIntFallback.
struct ProfileIntCase {
  const char* what;
  std::string file;
  // Signed, while GetPrivateProfileIntA returns an unsigned number. The test casts that result to
  // int, so a file value of 0xFFFFFFFF is expected as -1.
  int expected;
};

// A lookup of a key that the file lacks, with that fallback.
struct ProfileFallbackCase {
  const char* what;
  const char* fallback;
  // Not always the fallback itself, since the lookup trims it too: "default  " comes back as
  // "default", 7 bytes long.
  std::string expected;
};

// The value goes in unescaped, so its quotes and blanks reach the parser: "\" 1\"" makes the line
// IsInstall=" 1". A line end in the value would start another line of the file.
inline std::string IsInstallFile(const std::string& value) {
  return "[INSTALL]\r\nIsInstall=" + value + "\r\n";
}

// For cases in which only the value matters. Cases about sections, names or line ends spell out
// the whole file instead.
inline std::string InstallFoldFile(const std::string& value) {
  return "[INSTALL]\r\nInstallFold=" + value + "\r\n";
}

// The cases fix an order of steps. Blanks around the value go first, then one pair of equal
// quotes, then the value is cut to the capacity; blanks inside the quotes therefore stay. The
// first matching section and the first matching key in it decide, even if that key has no "=" and
// so gives the fallback. ASCII letters in names match in either case, but a two-byte Shift-JIS
// character is taken whole: 0x83 0x41 and 0x83 0x61 differ by 0x20 in the second byte and are
// still different keys.
inline std::vector<ProfileStringCase> ProfileStringCases() {
  using namespace std::string_literals;
  // Longer than the 259 bytes that fit, so the expected value is its beginning.
  const std::string x300(300, 'x');
  // With its quotes this value is 302 bytes long. All 259 expected bytes are q, which holds only
  // if the quotes go before the cut; cutting first would leave the opening quote without its
  // partner and keep it.
  const std::string q300(300, 'q');
  // Some literals are split after \x1A because a hex escape takes every hex digit that follows:
  // "\x1AB" would be one escape and not 0x1A and a B. The s suffix on the NUL cases makes the
  // string keep its full length; without it the file would end at the first NUL.
  return {
      {"plain", "[INSTALL]\r\nIsInstall=1\r\nInstallFold=C:\\Game\r\n", "INSTALL", "InstallFold",
       "C:\\Game"},
      {"names in another case", "[install]\r\ninstallfold=C:\\Game\r\n", "Install", "INSTALLFOLD",
       "C:\\Game"},
      {"blanks around the names and the value",
       "  [INSTALL]  \r\n \t InstallFold \t = \t C:\\My Game \t \r\n", "INSTALL", "InstallFold",
       "C:\\My Game"},
      {"blanks inside the brackets", "[ \tINSTALL\t ]\r\nInstallFold=C:\\Game\r\n", "INSTALL",
       "InstallFold", "C:\\Game"},
      {"blanks around the names looked up", "[INSTALL]\r\nInstallFold=C:\\Game\r\n", " INSTALL\t",
       "\tInstallFold ", "C:\\Game"},
      {"vertical tab, form feed and 0x1A are blanks",
       "[INSTALL\x1A]\r\n\v\fInstallFold\v=\f\x1A"
       "A\x1A\v\f\r\n",
       "INSTALL", "InstallFold", "A"},
      {"double quotes", InstallFoldFile("\" C:\\Game \""), "INSTALL", "InstallFold", " C:\\Game "},
      {"single quotes", InstallFoldFile("' C:\\Game '"), "INSTALL", "InstallFold", " C:\\Game "},
      {"unbalanced quote", InstallFoldFile("\"C:\\Game"), "INSTALL", "InstallFold", "\"C:\\Game"},
      {"different quotes", InstallFoldFile("\"C:\\Game'"), "INSTALL", "InstallFold", "\"C:\\Game'"},
      {"a lone quote", InstallFoldFile("\""), "INSTALL", "InstallFold", "\""},
      {"empty quotes", InstallFoldFile("\"\""), "INSTALL", "InstallFold", ""},
      {"only one pair of quotes goes", InstallFoldFile("\"\"a\"\""), "INSTALL", "InstallFold",
       "\"a\""},
      {"missing key", "[INSTALL]\r\nIsInstall=1\r\n", "INSTALL", "InstallFold", ""},
      {"missing section", "[OTHER]\r\nInstallFold=C:\\Game\r\n", "INSTALL", "InstallFold", ""},
      {"key without = hides a later one", "[INSTALL]\r\nInstallFold\r\nInstallFold=A\r\n",
       "INSTALL", "InstallFold", ""},
      {"empty value", InstallFoldFile(""), "INSTALL", "InstallFold", ""},
      {"duplicated key: the first wins", "[INSTALL]\r\nInstallFold=A\r\nInstallFold=B\r\n",
       "INSTALL", "InstallFold", "A"},
      {"duplicated section: the first wins",
       "[INSTALL]\r\nInstallFold=A\r\n[OTHER]\r\n[install]\r\nInstallFold=B\r\n", "INSTALL",
       "InstallFold", "A"},
      {"duplicated section: the second is not searched",
       "[INSTALL]\r\nIsInstall=1\r\n[INSTALL]\r\nInstallFold=B\r\n", "INSTALL", "InstallFold", ""},
      {"key before any section", "InstallFold=A\r\n[INSTALL]\r\nIsInstall=1\r\n", "INSTALL",
       "InstallFold", ""},
      {"comment line", "[INSTALL]\r\n;InstallFold=A\r\nInstallFold=B\r\n", "INSTALL", "InstallFold",
       "B"},
      {"a comment line is a key like any other", "[INSTALL]\r\n;InstallFold=A\r\n", "INSTALL",
       ";InstallFold", "A"},
      {"commented-out section", ";[INSTALL]\r\nInstallFold=A\r\n", "INSTALL", "InstallFold", ""},
      {"comment after the value", InstallFoldFile("A ; note"), "INSTALL", "InstallFold",
       "A ; note"},
      {"text after the bracket", "[INSTALL] ; note\r\nInstallFold=A\r\n", "INSTALL", "InstallFold",
       "A"},
      {"a line without ] opens no section", "[INSTALL]\r\n[OTHER\r\nInstallFold=A\r\n", "INSTALL",
       "InstallFold", "A"},
      {"section name up to the last ]", "[INSTALL]]\r\nInstallFold=A\r\n", "INSTALL", "InstallFold",
       ""},
      {"longer section name", "[INSTALL X]\r\nInstallFold=A\r\n", "INSTALL", "InstallFold", ""},
      {"longer key name", "[INSTALL]\r\nInstallFold X=A\r\nInstallFoldX=B\r\n", "INSTALL",
       "InstallFold", ""},
      {"= inside the value", InstallFoldFile("A=B"), "INSTALL", "InstallFold", "A=B"},
      {"another key", "[INSTALL]\r\nVersion=1.02\r\n", "INSTALL", "Version", "1.02"},
      {"empty file", "", "INSTALL", "InstallFold", ""},
      {"LF", "[INSTALL]\nIsInstall=1\nInstallFold=A\n", "INSTALL", "InstallFold", "A"},
      {"lone CR", "[INSTALL]\rIsInstall=1\rInstallFold=A\r", "INSTALL", "InstallFold", "A"},
      {"lone CR among LF", "[INSTALL]\nIsInstall=1\rInstallFold=A\n", "INSTALL", "InstallFold",
       "A"},
      {"lone CR inside a value", "[INSTALL]\nInstallFold=A\rB\n", "INSTALL", "InstallFold", "A"},
      {"CR CR LF and LF CR", "[INSTALL]\r\r\nIsInstall=1\n\rInstallFold=A\r\r\n", "INSTALL",
       "InstallFold", "A"},
      {"no line end at the end", "[INSTALL]\r\nInstallFold=A", "INSTALL", "InstallFold", "A"},
      {"UTF-8 byte-order mark before an empty line",
       "\xEF\xBB\xBF\r\n[INSTALL]\r\nInstallFold=A\r\n", "INSTALL", "InstallFold", "A"},
      {"UTF-8 byte-order mark before a comment",
       "\xEF\xBB\xBF; settings\r\n[INSTALL]\r\nInstallFold=A\r\n", "INSTALL", "InstallFold", "A"},
      {"300 bytes are cut to 259", InstallFoldFile(x300), "INSTALL", "InstallFold",
       x300.substr(0, 259)},
      {"300 quoted bytes are cut to 259", InstallFoldFile("\"" + q300 + "\""), "INSTALL",
       "InstallFold", q300.substr(0, 259)},
      // C:\ゲーム\ソフト: the second byte of ソ is 0x5C, a backslash.
      {"Shift-JIS path", InstallFoldFile("C:\\\x83\x51\x81\x5B\x83\x80\\\x83\x5C\x83\x74\x83\x67"),
       "INSTALL", "InstallFold", "C:\\\x83\x51\x81\x5B\x83\x80\\\x83\x5C\x83\x74\x83\x67"},
      // 表 ends in 0x5C.
      {"Shift-JIS 0x5C at the end", InstallFoldFile("C:\\\x95\x5C"), "INSTALL", "InstallFold",
       "C:\\\x95\x5C"},
      // An ideographic space is no blank.
      {"Shift-JIS space at the end", InstallFoldFile("A\x81\x40"), "INSTALL", "InstallFold",
       "A\x81\x40"},
      {"half-width katakana", InstallFoldFile("\xB1\xB2"), "INSTALL", "InstallFold", "\xB1\xB2"},
      {"0xA0 at the end", InstallFoldFile("A\xA0"), "INSTALL", "InstallFold", "A\xA0"},
      // ア and ツ differ only by 0x20 in their second bytes.
      {"Shift-JIS key", "[INSTALL]\r\n\x83\x41=A\r\n", "INSTALL", "\x83\x41", "A"},
      {"Shift-JIS key: second bytes keep their case", "[INSTALL]\r\n\x83\x41=A\r\n", "INSTALL",
       "\x83\x61", ""},
      {"full-width letters keep their case", "[INSTALL]\r\n\x82\x60=A\r\n", "INSTALL", "\x82\x81",
       ""},
      // ‐ is 0x81 0x5D, its second byte a "]".
      {"Shift-JIS section ending in 0x5D", "[\x83\x51\x81\x5D]\r\nInstallFold=A\r\n",
       "\x83\x51\x81\x5D", "InstallFold", "A"},
      {"a second byte 0x5D closes no section", "[INSTALL]\r\n[\x81\x5D\r\nInstallFold=A\r\n",
       "INSTALL", "InstallFold", "A"},
      {"0x1A inside the value",
       InstallFoldFile("A\x1A"
                       "B"),
       "INSTALL", "InstallFold",
       "A\x1A"
       "B"},
      {"0x1A at the end of the file", "[INSTALL]\r\nInstallFold=A\r\n\x1A", "INSTALL",
       "InstallFold", "A"},
      {"0x1A quoted", InstallFoldFile("\"A\x1A\""), "INSTALL", "InstallFold", "A\x1A"},
      {"NUL inside the value", "[INSTALL]\r\nInstallFold=A\0B\r\n"s, "INSTALL", "InstallFold", "A"},
      {"NUL line", "[INSTALL]\r\n\0\r\nInstallFold=A\r\n"s, "INSTALL", "InstallFold", "A"},
  };
}

// The value is trimmed and unquoted as for strings, then read as an optional sign, an optional
// lower-case prefix 0x, 0b or 0o, and digits up to the first character that is none. The sign must
// come before the prefix and directly before the number: "-0x1" is -1, but "0x-1" and "- 1" are 0.
// The fallback answers only when the key is missing or its value is empty, also as empty quotes;
// text without digits, even a quoted blank, gives 0.
inline std::vector<ProfileIntCase> ProfileIntCases() {
  // Numbers too large keep their low 32 bits: 99999999999 less 23 times 4294967296 is 1215752191.
  // In the case of 29 characters the 1 stands behind that limit, so only zeros are read. The
  // smallest int is written -2147483647 - 1 because 2147483648 does not fit an int, and a minus
  // before it would give a wider type.
  return {
      {"1", IsInstallFile("1"), 1},
      {"257", IsInstallFile("257"), 257},
      {"0x101", IsInstallFile("0x101"), 257},
      {"0X101 is 0 and then an X", IsInstallFile("0X101"), 0},
      {"0x1FF", IsInstallFile("0x1FF"), 511},
      {"0xFFFFFFFF", IsInstallFile("0xFFFFFFFF"), -1},
      {"0x alone", IsInstallFile("0x"), 0},
      {"0x-1", IsInstallFile("0x-1"), 0},
      {"-0x1", IsInstallFile("-0x1"), -1},
      {"1abc", IsInstallFile("1abc"), 1},
      {"1.5", IsInstallFile("1.5"), 1},
      {"1 2", IsInstallFile("1 2"), 1},
      {"-1", IsInstallFile("-1"), -1},
      {"+1", IsInstallFile("+1"), 1},
      {"- 1", IsInstallFile("- 1"), 0},
      {"--1", IsInstallFile("--1"), 0},
      {"blank before the value", IsInstallFile(" 1"), 1},
      {"quoted blank before the number", IsInstallFile("\" 1\""), 1},
      {"quoted tab before the number", IsInstallFile("\"\t1\""), 1},
      {"single-quoted", IsInstallFile("'1'"), 1},
      {"0b1", IsInstallFile("0b1"), 1},
      {"0b101", IsInstallFile("0b101"), 5},
      {"0B1 is 0 and then a B", IsInstallFile("0B1"), 0},
      {"0o7", IsInstallFile("0o7"), 7},
      {"0o17", IsInstallFile("0o17"), 15},
      {"010 is decimal", IsInstallFile("010"), 10},
      {"99999999999 wraps at 32 bits", IsInstallFile("99999999999"), 1215752191},
      {"-99999999999 wraps at 32 bits", IsInstallFile("-99999999999"), -1215752191},
      {"4294967297 wraps to 1", IsInstallFile("4294967297"), 1},
      {"2147483648", IsInstallFile("2147483648"), -2147483647 - 1},
      {"only the first 29 characters count", IsInstallFile("000000000000000000000000000000001"), 0},
      {"no digits", IsInstallFile("x"), 0},
      {"full-width digit", IsInstallFile("\x82\x50"), 0},
      {"quoted blank", IsInstallFile("\" \""), 0},
      {"empty value", IsInstallFile(""), kProfileIntFallback},
      {"empty quotes", IsInstallFile("\"\""), kProfileIntFallback},
      {"missing key", "[INSTALL]\r\nInstallFold=C:\\Game\r\n", kProfileIntFallback},
      {"key without =", "[INSTALL]\r\nIsInstall\r\n", kProfileIntFallback},
      {"missing section", "[OTHER]\r\nIsInstall=1\r\n", kProfileIntFallback},
      {"lower-case names", "[install]\r\nisinstall=1\r\n", 1},
  };
}

// A fallback is trimmed less than a value from the file: only spaces at its end go, while a tab at
// the end and spaces at the start stay. A pair of quotes goes as it does from a value.
inline std::vector<ProfileFallbackCase> ProfileFallbackCases() {
  return {
      {"empty", "", ""},
      {"trailing spaces go", "default  ", "default"},
      {"inner and leading spaces stay", " one two", " one two"},
      {"a trailing tab stays", "a\t", "a\t"},
      {"quotes go", "\"q\"", "q"},
  };
}

}  // namespace update_patch::test
