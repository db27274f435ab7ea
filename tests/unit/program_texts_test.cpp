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

// The bytes of a seal entry: the size, little-endian, and a SHA-256 of one repeated byte.
std::string SealEntry(std::uint64_t size, unsigned char fill) {
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>(size >> (8 * i) & 0xFF);
  return bytes + std::string(kSha256Size, static_cast<char>(fill));
}

SealedPack Entry(std::uint64_t size, unsigned char fill) {
  SealedPack pack;
  pack.size = size;
  pack.sha256.fill(fill);
  return pack;
}

struct SealCase {
  const char* what;
  std::string bytes;
  Seal expected;
};

// A seal whose bytes do not add up is one that no pack passes, never no seal at all.
TEST(SealTest, ReadsEachPacksSizeAndDigestOrNone) {
  const SealCase cases[] = {
      {"two packs",
       Bytes("\2\0\0\0", 4) + SealEntry(1000, 0xAB) + SealEntry(0x123456789A, 0x01),
       {Entry(1000, 0xAB), Entry(0x123456789A, 0x01)}},
      {"no packs", Bytes("\0\0\0\0", 4), {}},
      {"a size of 4 GiB and more",
       Bytes("\1\0\0\0", 4) + SealEntry(5ull << 32, 0xFF),
       {Entry(5ull << 32, 0xFF)}},
      {"fewer entries than counted", Bytes("\2\0\0\0", 4) + SealEntry(1, 1), {}},
      {"more entries than counted", Bytes("\1\0\0\0", 4) + SealEntry(1, 1) + SealEntry(2, 2), {}},
      {"an entry cut short", Bytes("\1\0\0\0", 4) + SealEntry(1, 1).substr(0, 39), {}},
      {"a count of 2^32 - 1", Bytes("\xFF\xFF\xFF\xFF", 4) + SealEntry(1, 1), {}},
      {"no count", Bytes("\1\0", 2), {}},
      {"empty", "", {}},
  };
  for (const SealCase& c : cases) {
    SCOPED_TRACE(c.what);
    GuardedBytes guarded(c.bytes);
    const std::optional<Seal> seal = ParseSeal(ByteView{guarded.data(), guarded.size()});
    ASSERT_TRUE(seal);
    EXPECT_EQ(*seal, c.expected);
  }
}

TEST(SealTest, OnlyAProgramWithTheResourceHasASeal) {
  EXPECT_FALSE(ParseSeal(std::nullopt));
  // One that is there but cannot be had.
  EXPECT_EQ(ParseSeal(ByteView{nullptr, 0}), Seal());
  // The default game names no packs folder.
  EmbeddedResources own;
  EXPECT_FALSE(own.SealData());
  StandInResources sealed;
  sealed.seal.emplace();
  for (const char c : Bytes("\1\0\0\0", 4) + SealEntry(7, 0x5A)) sealed.seal->push_back(c);
  ProgramState state;
  LoadProgramTexts(sealed, state);
  EXPECT_EQ(state.seal, Seal{Entry(7, 0x5A)});
  LoadProgramTexts(own, state);
  EXPECT_FALSE(state.seal);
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
