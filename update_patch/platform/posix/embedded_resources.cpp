#include "platform/posix/embedded_resources.h"

#include "base/paths.h"
#include "game/pack_list.h"
#include "game/seal.h"
#include "resources/resource_ids.h"

namespace update_patch {

namespace {

struct EmbeddedText {
  int id;
  const char* text;
};

// Code page 932 bytes, as the build wrote them from the game file: those that the Windows
// build gets from its string table.
constexpr EmbeddedText kTexts[] = {
#define PROGRAM_TEXT(id, text) {id, text},
#include "game/program_texts.inc"
#undef PROGRAM_TEXT
};

// The pack list resource's bytes, then the same names in UTF-8, as Linux tools name files.
constexpr unsigned char kPackLists[] = PACK_LISTS_BYTES;
static_assert(sizeof kPackLists > PACK_LIST_SIZE);
#ifdef SEAL_SIZE
constexpr unsigned char kSeal[SEAL_SIZE + 1] = SEAL_BYTES;
#endif

// As the Windows string loader, which cuts texts to its buffer.
constexpr std::size_t kMaxTextBytes = kTextBufferSize - 1;

}  // namespace

std::string EmbeddedResources::LoadText(int id) {
  for (const EmbeddedText& entry : kTexts) {
    if (entry.id == id) return std::string(entry.text).substr(0, kMaxTextBytes);
  }
  return std::string();
}

std::optional<ByteView> EmbeddedResources::PackListData() {
  return ByteView{kPackLists, PACK_LIST_SIZE};
}

std::optional<ByteView> EmbeddedResources::PackFileNamesData() {
  return ByteView{kPackLists + PACK_LIST_SIZE, sizeof kPackLists - PACK_LIST_SIZE};
}

std::optional<ByteView> EmbeddedResources::SealData() {
#ifdef SEAL_SIZE
  return ByteView{kSeal, SEAL_SIZE};
#else
  return std::nullopt;
#endif
}

}  // namespace update_patch
