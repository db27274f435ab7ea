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

void LoadProgramTexts(Resources& resources, ProgramState& state) {
  state.texts.caption = resources.LoadText(IDS_CAPTION);
  state.texts.browsePrompt = resources.LoadText(IDS_BROWSE_PROMPT);
  state.texts.brandName = resources.LoadText(IDS_BRAND_NAME);
  state.texts.productName = resources.LoadText(IDS_PRODUCT_NAME);
  state.packs = ParsePackList(resources.PackListData());
}

}  // namespace update_patch
