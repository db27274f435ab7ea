#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace update_patch {

struct ByteView {
  const unsigned char* data;
  std::size_t size;
};

// The texts, the pack list and the seal stored with the executable.
class Resources {
 public:
  virtual ~Resources() = default;

  // The text with that id as code page 932 bytes, cut to 255 bytes; empty when it is missing.
  virtual std::string LoadText(int id) = 0;
  // The bytes of the pack list, or nothing when there is none; no bytes (a null `data`) when
  // there is one that cannot be had.
  virtual std::optional<ByteView> PackListData() = 0;
  // The names of the pack list as the file system spells them, in the pack list's format, or
  // nothing where they are the pack list's own bytes.
  virtual std::optional<ByteView> PackFileNamesData() { return std::nullopt; }
  // The bytes of the seal of the shipped packs, or nothing when the program has none.
  virtual std::optional<ByteView> SealData() = 0;
};

}  // namespace update_patch
