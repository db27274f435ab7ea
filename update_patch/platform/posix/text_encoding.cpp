#include "platform/posix/text_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace update_patch {

std::string Cp932ToUtf8(const std::string& text) {
  iconv_t converter = iconv_open("UTF-8", "CP932");
  // Without a converter the bytes come back unconverted, so the caller still has a text.
  if (converter == reinterpret_cast<iconv_t>(-1)) return text;
  std::string result;
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char chunk[256];
  // Each pass fills at most one chunk. iconv moves `in` and `in_left` past what it consumed, so a
  // full chunk (E2BIG) only means another pass.
  while (in_left > 0) {
    char* out = chunk;
    std::size_t out_left = sizeof chunk;
    const std::size_t converted = iconv(converter, &in, &in_left, &out, &out_left);
    result.append(chunk, static_cast<std::size_t>(out - chunk));
    if (converted == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // An invalid or cut-off sequence: show a replacement character and go on.
      result.append("\xEF\xBF\xBD");
      // iconv stops at the start of the bad sequence, so without this step the loop would meet it
      // again forever.
      ++in;
      --in_left;
    }
  }
  iconv_close(converter);
  return result;
}

namespace {

// The length of the valid UTF-8 sequence at `text[at]`, with its code point; 0 when there is
// none there (a stray, overlong, surrogate or cut-off sequence).
std::size_t Utf8Sequence(const std::string& text, std::size_t at, char32_t& code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code_point = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code_point = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code_point = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // Callers keep `at` below the size, so the subtraction cannot wrap.
  if (text.size() - at < length) return 0;
  // Each continuation byte adds six bits: E3 81 82 goes from 0x3 to 0xC1 to 0x3042.
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code_point = code_point << 6 | (byte(at + i) & 0x3F);
  }
  // E0 80 80 decodes to 0, below the minimum 0x800, so it is overlong; ED A0 80 decodes to 0xD800,
  // a surrogate.
  if (code_point < minimum || code_point > 0x10FFFF ||
      (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return 0;
  }
  return length;
}

// East Asian Wide and Fullwidth characters, which a terminal gives two columns.
bool IsWide(char32_t c) {
  // Half-width kana, U+FF61 to U+FF9F, lie in the gap between the two full-width ranges and so
  // count as one column.
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
         (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

}  // namespace

std::string ShownPath(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string shown;
  for (std::size_t at = 0; at < bytes.size();) {
    char32_t code_point = 0;
    const std::size_t length = Utf8Sequence(bytes, at, code_point);
    if (length != 0) {
      shown.append(bytes, at, length);
      at += length;
      continue;
    }
    // Only one byte is consumed, so a valid sequence right after it is still found: 83 41 becomes
    // "\x83A".
    const auto byte = static_cast<unsigned char>(bytes[at++]);
    shown += "\\x";
    shown += kDigits[byte >> 4];
    shown += kDigits[byte & 0xF];
  }
  return shown;
}

namespace {

// Where each character of the text starts, and the columns it takes.
std::vector<std::pair<std::size_t, std::size_t>> CharacterColumns(const std::string& utf8) {
  std::vector<std::pair<std::size_t, std::size_t>> characters;
  for (std::size_t at = 0; at < utf8.size();) {
    char32_t code_point = 0;
    const std::size_t length = Utf8Sequence(utf8, at, code_point);
    // What is no UTF-8 is shown escaped, four columns a byte.
    characters.emplace_back(at, length == 0 ? 4 : IsWide(code_point) ? 2 : 1);
    at += length == 0 ? 1 : length;
  }
  return characters;
}

}  // namespace

std::size_t DisplayWidth(const std::string& utf8) {
  std::size_t width = 0;
  for (const auto& character : CharacterColumns(utf8)) width += character.second;
  return width;
}

std::string FirstColumns(const std::string& utf8, std::size_t columns) {
  std::size_t width = 0;
  for (const auto& [at, character_width] : CharacterColumns(utf8)) {
    if (width + character_width > columns) return utf8.substr(0, at);
    width += character_width;
  }
  return utf8;
}

std::string LastColumns(const std::string& utf8, std::size_t columns) {
  const auto characters = CharacterColumns(utf8);
  std::size_t width = 0;
  std::size_t start = utf8.size();
  for (auto character = characters.rbegin(); character != characters.rend(); ++character) {
    if (width + character->second > columns) break;
    width += character->second;
    start = character->first;
  }
  return utf8.substr(start);
}

}  // namespace update_patch
