/*
 * Converts UTF-8 to code page 932 with one of two bodies chosen at build time. On Windows the text
 * passes through UTF-16, each step measured first and then filled; elsewhere a single iconv pass
 * writes into a buffer sized in advance. Both throw std::invalid_argument when a conversion fails.
 */
#include "support/cp932_text.h"

#include <stdexcept>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace update_patch::test {

#ifdef _WIN32

std::string Cp932(std::string_view utf8) {
  // MultiByteToWideChar fails on a length of zero, so an empty text would otherwise be thrown out
  // as malformed.
  if (utf8.empty()) return std::string();
  const int size = static_cast<int>(utf8.size());
  const int units =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  std::vector<wchar_t> wide(static_cast<std::size_t>(units));
  if (units == 0 || ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size,
                                          wide.data(), units) != units) {
    throw std::invalid_argument("not UTF-8");
  }
  // Without best-fit mapping, an unmappable character becomes the default character and sets this
  // flag, though the call itself still succeeds.
  BOOL lost = FALSE;
  const int bytes = ::WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide.data(), units, nullptr, 0,
                                          nullptr, &lost);
  std::string result(static_cast<std::size_t>(bytes), '\0');
  if (bytes == 0 ||
      ::WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide.data(), units, result.data(), bytes,
                            nullptr, &lost) != bytes ||
      lost) {
    throw std::invalid_argument("not in code page 932");
  }
  return result;
}

#else

std::string Cp932(std::string_view utf8) {
  const iconv_t converter = ::iconv_open("CP932", "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP932 converter");
  std::string input(utf8);
  // Code page 932 takes at most as many bytes as UTF-8 for every character.
  std::string result(input.size(), '\0');
  char* in = input.data();
  std::size_t in_left = input.size();
  char* out = result.data();
  std::size_t out_left = result.size();
  const std::size_t converted = ::iconv(converter, &in, &in_left, &out, &out_left);
  ::iconv_close(converter);
  if (converted == static_cast<std::size_t>(-1) || in_left != 0) {
    throw std::invalid_argument("not in code page 932");
  }
  // iconv lowered out_left by the bytes it wrote: "あ" reserves 3, leaves 1 and keeps 2.
  result.resize(result.size() - out_left);
  return result;
}

#endif

}  // namespace update_patch::test
