#include "flow/program_texts.h"

#include <cstring>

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

constexpr std::size_t kSealCountSize = 4;
constexpr std::size_t kSealEntrySize = 8 + kSha256Size;

std::uint64_t LittleEndian(const unsigned char* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = count; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

}  // namespace

std::optional<Seal> ParseSeal(std::optional<ByteView> data) {
  if (!data) return std::nullopt;
  Seal seal;
  if (data->data == nullptr || data->size < kSealCountSize) return seal;
  const std::uint64_t count = LittleEndian(data->data, kSealCountSize);
  if ((data->size - kSealCountSize) / kSealEntrySize != count ||
      (data->size - kSealCountSize) % kSealEntrySize != 0) {
    return seal;
  }
  for (const unsigned char* entry = data->data + kSealCountSize; entry < data->data + data->size;
       entry += kSealEntrySize) {
    SealedPack& pack = seal.emplace_back();
    pack.size = LittleEndian(entry, 8);
    std::memcpy(pack.sha256.data(), entry + 8, kSha256Size);
  }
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
