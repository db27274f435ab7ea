// The tests spell the program's texts in UTF-8, as the user reads them, and compare code page
// 932 bytes. The conversion is the system's own (glibc's iconv, or Windows'), not the build's,
// so the bytes the build wrote are checked against a second converter too.
#pragma once

#include <string>
#include <string_view>

namespace update_patch::test {

// The code page 932 bytes of a UTF-8 text; throws when it has a character the code page lacks.
std::string Cp932(std::string_view utf8);

}  // namespace update_patch::test
