#include "flow/program_texts.h"

#include <gtest/gtest.h>

#include "game/pack_list.h"
#include "platform/posix/embedded_resources.h"
#include "resources/resource_ids.h"
#include "support/expected_texts.h"
#include "support/fake_platform.h"
#include "support/guarded_bytes.h"

namespace update_patch {
namespace {

using test::GuardedBytes;
using test::StandInResources;
using test::expected::kBrowsePrompt;
using test::expected::OwnPackList;

std::string Bytes(const char* data, std::size_t size) { return std::string(data, size); }

struct PackListCase {
  const char* what;
  std::string bytes;
  PackList expected;
};

TEST(PackListTest, ReadsNamesUpToTheFirstEmptyNameAndNeverPastTheEnd) {
  const PackListCase cases[] = {
      {"own resource", Bytes(PACK_LIST_BYTES, sizeof PACK_LIST_BYTES), OwnPackList()},
      {"names behind the first empty name", Bytes("a\0\0b\0\0", 6), {"a", ""}},
      {"first byte NUL", Bytes("\0a\0\0", 4), {""}},
      {"leading space and a duplicate", Bytes(" x\0 x\0\0", 7), {" x", " x", ""}},
      {"double-byte name",
       "\x83\x70\x83\x62\x83\x4e.pac" + Bytes("\0\0", 2),
       {"\x83\x70\x83\x62\x83\x4e.pac", ""}},
      {"no end marker inside", Bytes("a\0b\0", 4), {"a", "b", ""}},
      {"last name without its NUL", Bytes("a\0bc", 4), {"a", ""}},
      {"one name without its NUL", "abc", {""}},
      {"empty resource", "", {""}},
  };
  for (const PackListCase& c : cases) {
    SCOPED_TRACE(c.what);
    GuardedBytes guarded(c.bytes);
    EXPECT_EQ(ParsePackList(ByteView{guarded.data(), guarded.size()}), c.expected);
  }
}

TEST(PackListTest, NoResourceGivesTheEndMarkerAlone) {
  EXPECT_EQ(ParsePackList(std::nullopt), PackList{""});
}

TEST(PackListTest, OwnResourceIsTwentyNineBytes) {
  EmbeddedResources resources;
  const std::optional<ByteView> data = resources.PackListData();
  ASSERT_TRUE(data);
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(data->data), data->size),
            Bytes("csv.pac\0data.pac\0patch.pac\0\0", 29));
}

TEST(ProgramTextsTest, OwnTextsAreCodePage932) {
  EmbeddedResources resources;
  ProgramState state;
  LoadProgramTexts(resources, state);
  // "ルナフェリオ 更新プログラム" spelled in code page 932 bytes, to pin the conversion itself.
  EXPECT_EQ(state.texts.caption,
            "\x83\x8b\x83\x69\x83\x74\x83\x46\x83\x8a\x83\x49\x20\x8d\x58\x90\x56\x83\x76\x83"
            "\x8d\x83\x4f\x83\x89\x83\x80");
  EXPECT_EQ(state.texts.browsePrompt, kBrowsePrompt);
  EXPECT_EQ(state.texts.brandName, "Quenlith");
  EXPECT_EQ(state.texts.productName, "larkvane");
  EXPECT_EQ(state.packs, OwnPackList());
}

TEST(ProgramTextsTest, MissingTextsAndListLeaveEmptyFieldsAndTheEndMarker) {
  StandInResources resources;
  resources.texts[IDS_BRAND_NAME] = "Brand";
  ProgramState state;
  state.texts.caption = "stale";
  state.packs = {"old.pac", ""};
  LoadProgramTexts(resources, state);
  EXPECT_EQ(state.texts.caption, "");
  EXPECT_EQ(state.texts.browsePrompt, "");
  EXPECT_EQ(state.texts.brandName, "Brand");
  EXPECT_EQ(state.texts.productName, "");
  EXPECT_EQ(state.packs, PackList{""});
}

TEST(ProgramTextsTest, EmbeddedTextOfUnknownIdIsEmpty) {
  EmbeddedResources resources;
  EXPECT_EQ(resources.LoadText(IDR_PACK_LIST), "");
  EXPECT_EQ(resources.LoadText(0), "");
}

}  // namespace
}  // namespace update_patch
