#include "platform/win32/win32_resources.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>

#include "flow/program_texts.h"
#include "platform/win32/win32.h"
#include "resources/resource_ids.h"

namespace update_patch {
namespace {

struct ExpectedText {
  int id;
  const char* text;
};

// The texts as the build wrote them from the game file: code page 932 bytes, as LoadStringA
// must give them on a Japanese system, where Windows itself converts the string table's UTF-16.
constexpr ExpectedText kTexts[] = {
#define PROGRAM_TEXT(id, text) {id, text},
#include "game/program_texts.inc"
#undef PROGRAM_TEXT
};

TEST(Win32ResourcesTest, TextsComeBackInCodePage932) {
  ASSERT_EQ(::GetACP(), 932u) << "the tests need a Japanese system code page";
  ASSERT_EQ(std::size(kTexts), 4u);
  // ル is 0x83 0x8B in code page 932, where UTF-8 would give 0xE3 0x83 0xAB.
  ASSERT_EQ(std::string(kTexts[0].text).substr(0, 2), "\x83\x8B");
  Win32Resources resources;
  for (const ExpectedText& expected : kTexts) {
    SCOPED_TRACE(expected.id);
    EXPECT_EQ(resources.LoadText(expected.id), expected.text);
  }
}

TEST(Win32ResourcesTest, MissingTextIsEmptyEvenAfterAnotherText) {
  // 2000 and 2005 share the string table block of the texts; 2999 has no block at all.
  const int missing[] = {2000, IDR_PACK_LIST, 2999, 0};
  Win32Resources resources;
  for (const int id : missing) {
    SCOPED_TRACE(id);
    ASSERT_FALSE(resources.LoadText(IDS_CAPTION).empty());
    EXPECT_EQ(resources.LoadText(id), "");
  }
}

TEST(Win32ResourcesTest, PackListIsTheTwentyNineBytes) {
  Win32Resources resources;
  const std::optional<ByteView> data = resources.PackListData();
  ASSERT_TRUE(data);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->data), data->size),
            std::string("csv.pac\0data.pac\0patch.pac\0\0\0", 29));
}

struct UnavailableResourceCase {
  const char* what;
  bool found;
  bool loaded;
  bool locked;
  std::optional<std::size_t> size;  // none when there is no resource
};

// A resource that is there but cannot be had reads as no bytes rather than as none, so that a
// seal that fails to load is never taken for a program without one.
TEST(Win32ResourcesTest, ResourceThatCannotBeHadReadsAsNoBytes) {
  const UnavailableResourceCase cases[] = {
      {"not found", false, true, true, std::nullopt},
      {"not loaded", true, false, true, 0},
      {"not locked", true, true, false, 0},
      {"had", true, true, true, 29},
  };
  for (const UnavailableResourceCase& c : cases) {
    SCOPED_TRACE(c.what);
    Win32Calls calls;
    if (!c.found) calls.FindResourceA = [](HMODULE, LPCSTR, LPCSTR) -> HRSRC { return nullptr; };
    if (!c.loaded) calls.LoadResource = [](HMODULE, HRSRC) -> HGLOBAL { return nullptr; };
    if (!c.locked) calls.LockResource = [](HGLOBAL) -> LPVOID { return nullptr; };
    Win32Resources resources(calls);
    const std::optional<ByteView> data = resources.PackListData();
    ASSERT_EQ(data.has_value(), c.size.has_value());
    if (!data) continue;
    EXPECT_EQ(data->size, *c.size);
    EXPECT_EQ(data->data != nullptr, *c.size != 0);
  }
}

// The test program is built from the default game file, which names no packs_folder: it has
// the pack list but no resource 2006, so there is no seal and the loader makes none.
TEST(Win32ResourcesTest, ProgramOfAGameWithoutPacksFolderHasNoSeal) {
  Win32Resources resources;
  ASSERT_TRUE(resources.PackListData());
  EXPECT_FALSE(resources.SealData());
  ProgramState state;
  LoadProgramTexts(resources, state);
  EXPECT_FALSE(state.seal);
}

TEST(Win32ResourcesTest, LoaderReadsTheOwnResources) {
  Win32Resources resources;
  ProgramState state;
  LoadProgramTexts(resources, state);
  EXPECT_EQ(state.texts.caption, kTexts[0].text);
  EXPECT_EQ(state.texts.browsePrompt, kTexts[1].text);
  EXPECT_EQ(state.texts.brandName, "Quenlith");
  EXPECT_EQ(state.texts.productName, "larkvane");
  EXPECT_EQ(state.packs, (PackList{"csv.pac", "data.pac", "patch.pac", ""}));
}

}  // namespace
}  // namespace update_patch
