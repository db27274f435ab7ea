// The pack-list reader on arbitrary resource bytes. The input buffer is exactly the resource,
// so any read past its end is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "check.h"
#include "flow/program_texts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using update_patch::ByteView;
  using update_patch::PackList;
  using update_patch::ParsePackList;

  const PackList list = ParsePackList(ByteView{data, size});

  // Exactly one empty entry, the last one, and no NUL inside a name.
  FUZZ_CHECK(!list.empty() && list.back().empty());
  std::string names;
  for (std::size_t i = 0; i + 1 < list.size(); ++i) {
    FUZZ_CHECK(!list[i].empty());
    FUZZ_CHECK(list[i].find('\0') == std::string::npos);
    names += list[i];
    names.push_back('\0');
  }
  // The names with their NULs are the resource's first bytes, taken as they are.
  FUZZ_CHECK(names.size() <= size);
  FUZZ_CHECK(std::memcmp(names.data(), data, names.size()) == 0);
  // And the list stops only where it ends: at the end of the resource, at an empty name, or at
  // a last name that has no NUL inside the resource.
  const std::size_t rest = names.size();
  FUZZ_CHECK(rest == size || data[rest] == 0 ||
             std::memchr(data + rest, 0, size - rest) == nullptr);

  // The bytes behind the names are never needed, and no bytes give the end marker alone.
  FUZZ_CHECK(ParsePackList(ByteView{data, rest}) == list);
  FUZZ_CHECK(ParsePackList(ByteView{data, 0}) == PackList{""});
  return 0;
}
