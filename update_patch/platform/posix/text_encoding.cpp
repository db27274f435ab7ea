#include "platform/posix/text_encoding.h"

#include <iconv.h>

#include <cerrno>

namespace update_patch {

std::string Cp932ToUtf8(const std::string& text) {
  iconv_t converter = iconv_open("UTF-8", "CP932");
  if (converter == reinterpret_cast<iconv_t>(-1)) return text;
  std::string result;
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char chunk[256];
  while (in_left > 0) {
    char* out = chunk;
    std::size_t out_left = sizeof chunk;
    const std::size_t converted = iconv(converter, &in, &in_left, &out, &out_left);
    result.append(chunk, static_cast<std::size_t>(out - chunk));
    if (converted == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // An invalid or cut-off sequence: show a replacement character and go on.
      result.append("\xEF\xBF\xBD");
      ++in;
      --in_left;
    }
  }
  iconv_close(converter);
  return result;
}

}  // namespace update_patch
