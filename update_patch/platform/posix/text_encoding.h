#pragma once

#include <cstddef>
#include <string>

namespace update_patch {

// Code page 932 bytes as UTF-8, for a terminal. Bytes that cannot be converted come out as
// U+FFFD, so nothing the user should see is dropped silently.
std::string Cp932ToUtf8(const std::string& text);

// A path, the file system's own bytes, as a terminal can show it: UTF-8 as it is, and each byte
// that is no part of valid UTF-8 escaped as "\x83", so that no raw byte of another encoding
// reaches the terminal and none is lost.
std::string ShownPath(const std::string& bytes);

// How many columns a terminal gives the UTF-8 text: two for a wide or full-width character
// (kanji, kana, full-width forms), one for every other one, half-width kana among them.
std::size_t DisplayWidth(const std::string& utf8);

// The longest start, or end, of the UTF-8 text that takes at most `columns` columns, cut
// between characters.
std::string FirstColumns(const std::string& utf8, std::size_t columns);
std::string LastColumns(const std::string& utf8, std::size_t columns);

}  // namespace update_patch
