#include "flow/program_texts.h"

#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "resources/resource_ids.h"

namespace update_patch {

PackList ParsePackList(std::optional<ByteView> data) {
  PackList list;
  if (data && data->data != nullptr) {
    const unsigned char* cursor = data->data;
    const unsigned char* const end = data->data + data->size;
    while (cursor < end && *cursor != 0) {
      const void* nul = std::memchr(cursor, 0, static_cast<std::size_t>(end - cursor));
      if (nul == nullptr) break;
      const auto* name_end = static_cast<const unsigned char*>(nul);
      list.emplace_back(reinterpret_cast<const char*>(cursor),
                        static_cast<std::size_t>(name_end - cursor));
      cursor = name_end + 1;
    }
  }
  list.emplace_back();
  return list;
}

namespace {

// Reads the seal's bytes in order; once a read runs past the end, every later one fails too.
class SealReader {
 public:
  explicit SealReader(ByteView data) : data_(data) {}

  bool ok() const { return ok_; }
  bool AtEnd() const { return ok_ && at_ == data_.size; }

  std::uint64_t Number(std::size_t count) {
    std::uint64_t value = 0;
    const unsigned char* bytes = Take(count);
    for (std::size_t i = count; bytes != nullptr && i-- > 0;) value = value << 8 | bytes[i];
    return value;
  }
  template <std::size_t N>
  void Bytes(std::array<unsigned char, N>& out) {
    if (const unsigned char* bytes = Take(N)) std::memcpy(out.data(), bytes, N);
  }
  std::string Name() {
    const std::size_t length = static_cast<std::size_t>(Number(2));
    const unsigned char* bytes = Take(length);
    return bytes != nullptr ? std::string(reinterpret_cast<const char*>(bytes), length) : "";
  }

 private:
  const unsigned char* Take(std::size_t count) {
    if (!ok_ || data_.size - at_ < count) {
      ok_ = false;
      return nullptr;
    }
    const unsigned char* bytes = data_.data + at_;
    at_ += count;
    return bytes;
  }

  const ByteView data_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace

std::optional<Seal> ParseSeal(std::optional<ByteView> data) {
  if (!data) return std::nullopt;
  if (data->data == nullptr) return Seal();
  SealReader reader(*data);
  Seal seal;
  // Counts are checked against the bytes left before anything is reserved for them.
  const std::uint64_t packs = reader.Number(4);
  constexpr std::size_t kPackEntrySize = 8 + kSha256Size + kSha1Size;
  if (!reader.ok() || packs > data->size / kPackEntrySize) return Seal();
  for (std::uint64_t i = 0; i < packs; ++i) {
    SealedPack& pack = seal.packs.emplace_back();
    pack.size = reader.Number(8);
    reader.Bytes(pack.sha256);
    reader.Bytes(pack.sha1);
  }
  const std::uint64_t deltas = reader.Number(4);
  for (std::uint64_t i = 0; i < deltas && reader.ok(); ++i) {
    SealedDelta delta;
    delta.pack = static_cast<std::size_t>(reader.Number(4));
    delta.base_size = reader.Number(8);
    reader.Bytes(delta.base_sha256);
    delta.size = reader.Number(8);
    reader.Bytes(delta.sha256);
    delta.name = reader.Name();
    delta.file_name = reader.Name();
    seal.deltas.push_back(std::move(delta));
  }
  // Bytes that do not add up make a seal that no pack passes, never none.
  if (!reader.AtEnd()) return Seal();
  return seal;
}

void LoadProgramTexts(Resources& resources, ProgramState& state) {
  state.texts.caption = resources.LoadText(IDS_CAPTION);
  state.texts.browsePrompt = resources.LoadText(IDS_BROWSE_PROMPT);
  state.texts.brandName = resources.LoadText(IDS_BRAND_NAME);
  state.texts.productName = resources.LoadText(IDS_PRODUCT_NAME);
  state.packs = ParsePackList(resources.PackListData());
  const std::optional<ByteView> file_names = resources.PackFileNamesData();
  state.pack_files = file_names ? ParsePackList(file_names) : PackList();
  state.seal = ParseSeal(resources.SealData());
}

}  // namespace update_patch
