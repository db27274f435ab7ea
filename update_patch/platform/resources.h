#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace update_patch {

struct ByteView {
  const unsigned char* data;
  std::size_t size;
};

// The texts and the pack list stored with the executable.
class Resources {
 public:
  virtual ~Resources() = default;

  // The text with that id as code page 932 bytes, cut to 255 bytes; empty when it is missing.
  virtual std::string LoadText(int id) = 0;
  // The bytes of the pack list, or nothing when there is none.
  virtual std::optional<ByteView> PackListData() = 0;
};

}  // namespace update_patch
