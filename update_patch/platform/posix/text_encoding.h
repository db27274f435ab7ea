#pragma once

#include <string>

namespace update_patch {

// Code page 932 bytes as UTF-8, for a terminal. Bytes that cannot be converted come out as
// U+FFFD, so nothing the user should see is dropped silently.
std::string Cp932ToUtf8(const std::string& text);

}  // namespace update_patch
