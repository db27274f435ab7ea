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

std::string LittleEndian(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

// The bytes of a pack's entry: the size, little-endian, a SHA-256 of one repeated byte and a
// SHA-1 of the next one.
std::string PackBytesOf(std::uint64_t size, unsigned char fill) {
  return LittleEndian(size, 8) + std::string(kSha256Size, static_cast<char>(fill)) +
         std::string(kSha1Size, static_cast<char>(fill + 1));
}

SealedPack Entry(std::uint64_t size, unsigned char fill) {
  SealedPack pack;
  pack.size = size;
  pack.sha256.fill(fill);
  pack.sha1.fill(static_cast<unsigned char>(fill + 1));
  return pack;
}

SealedDelta DeltaOf(std::size_t pack, std::uint64_t base_size, std::uint64_t size,
                    unsigned char fill, std::string name, std::string file_name) {
  SealedDelta delta;
  delta.pack = pack;
  delta.base_size = base_size;
  delta.base_sha256.fill(fill);
  delta.size = size;
  delta.sha256.fill(static_cast<unsigned char>(fill + 1));
  delta.name = std::move(name);
  delta.file_name = std::move(file_name);
  return delta;
}

std::string DeltaBytesOf(const SealedDelta& delta) {
  return LittleEndian(delta.pack, 4) + LittleEndian(delta.base_size, 8) +
         std::string(delta.base_sha256.begin(), delta.base_sha256.end()) +
         LittleEndian(delta.size, 8) + std::string(delta.sha256.begin(), delta.sha256.end()) +
         LittleEndian(delta.name.size(), 2) + delta.name + LittleEndian(delta.file_name.size(), 2) +
         delta.file_name;
}

const std::string kNoDeltas = LittleEndian(0, 4);

struct SealCase {
  const char* what;
  std::string bytes;
  Seal expected;
};

// A seal whose bytes do not add up is one that no pack passes, never no seal at all.
TEST(SealTest, ReadsEachPackAndDeltaOrNone) {
  // ソ is 0x83 0x5C in code page 932, a backslash as its second byte.
  const SealedDelta first = DeltaOf(0, 900, 40, 0x10, "\x83\x5C.pac.0011223344556677.vcdiff",
                                    "\xE3\x82\xBD.pac.0011223344556677.vcdiff");
  const SealedDelta second = DeltaOf(1, 5ull << 32, 70000, 0x20, "b.pac.8899aabbccddeeff.vcdiff",
                                     "b.pac.8899aabbccddeeff.vcdiff");
  const std::string two_packs =
      LittleEndian(2, 4) + PackBytesOf(1000, 0xAB) + PackBytesOf(0x123456789A, 0x01);
  const std::string two_deltas = LittleEndian(2, 4) + DeltaBytesOf(first) + DeltaBytesOf(second);
  const SealCase cases[] = {
      {"two packs, no deltas",
       two_packs + kNoDeltas,
       {{Entry(1000, 0xAB), Entry(0x123456789A, 0x01)}, {}}},
      {"no packs", LittleEndian(0, 4) + kNoDeltas, {}},
      {"a size of 4 GiB and more",
       LittleEndian(1, 4) + PackBytesOf(5ull << 32, 0xFF) + kNoDeltas,
       {{Entry(5ull << 32, 0xFF)}, {}}},
      {"a delta for each of two packs",
       two_packs + two_deltas,
       {{Entry(1000, 0xAB), Entry(0x123456789A, 0x01)}, {first, second}}},
      {"fewer entries than counted", LittleEndian(2, 4) + PackBytesOf(1, 1) + kNoDeltas, {}},
      {"bytes after the deltas", two_packs + two_deltas + "x", {}},
      {"no count of deltas", two_packs, {}},
      {"a pack entry cut short", LittleEndian(1, 4) + PackBytesOf(1, 1).substr(0, 59), {}},
      {"a delta cut short", two_packs + two_deltas.substr(0, two_deltas.size() - 1), {}},
      {"fewer deltas than counted", two_packs + LittleEndian(3, 4) + two_deltas.substr(4), {}},
      {"a name longer than what is left",
       two_packs + LittleEndian(1, 4) + DeltaBytesOf(first).substr(0, 84) + LittleEndian(60000, 2),
       {}},
      {"a count of packs of 2^32 - 1", LittleEndian(0xFFFFFFFF, 4) + PackBytesOf(1, 1), {}},
      {"a count of deltas of 2^32 - 1", two_packs + LittleEndian(0xFFFFFFFF, 4), {}},
      {"no count", LittleEndian(1, 2), {}},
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
  for (const char c : LittleEndian(1, 4) + PackBytesOf(7, 0x5A) + kNoDeltas) {
    sealed.seal->push_back(c);
  }
  ProgramState state;
  LoadProgramTexts(sealed, state);
  EXPECT_EQ(state.seal, (Seal{{Entry(7, 0x5A)}, {}}));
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
