// Copying a pack on real Windows files: a destination that another program holds, and the
// copy's reads.
#include "update/copy_pack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "held_file.h"
#include "platform/win32/win32_files.h"
#include "support/expected_texts.h"
#include "support/pack_bytes.h"
#include "support/temp_dir.h"
#include "swap/swap_set.h"
#include "update/stage_notices.h"
#include "windows_doubles.h"

namespace update_patch {
namespace {

using test::HolderCase;
using test::HoldOpen;
using test::kChunk;
using test::ListFolder;
using test::PackBytes;
using test::ReadBytes;
using test::RecordedNotice;
using test::WriteBytes;
using test::expected::kCannotCreate;
using test::expected::kCopyFailed;

constexpr char kCaption[] = "\x83\x65\x83\x58\x83\x67";  // テスト

class PackCopyOnWindowsTest : public test::WindowsPlatformTest<test::RecordingFiles> {};

// A pack that another program holds open, however it shares it, is found out before anything
// is read or written: the test open shares nothing.
TEST_F(PackCopyOnWindowsTest, DestinationHeldOpenIsLeftAlone) {
  const HolderCase cases[] = {
      {"held for reading without sharing", GENERIC_READ, 0},
      {"held for writing without sharing", GENERIC_WRITE, 0},
      {"held for reading, sharing reading", GENERIC_READ, FILE_SHARE_READ},
      {"held for reading, sharing everything", GENERIC_READ,
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
  };
  const std::string source = scene_.Shipped("data.pac");
  const std::string destination = scene_.Game("data.pac");
  WriteBytes(source, PackBytes(kChunk + 1, 'n'));
  for (const HolderCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(destination, "installed");
    ui_.ClearNotices();
    files_.reads.clear();
    {
      const ScopedFile held = HoldOpen(destination, c.access, c.share);
      ASSERT_TRUE(held.IsValid());
      SwapSet swap(files_, system_);
      TellStageEnd(platform_, kCaption, CanReplacePack(swap, destination));
    }
    EXPECT_EQ(ui_.notices(),
              (std::vector<RecordedNotice>{{NoticeKind::Warning, kCaption, kCannotCreate},
                                           {NoticeKind::Warning, kCaption, kCopyFailed}}));
    EXPECT_TRUE(files_.reads.empty());
    EXPECT_EQ(ReadBytes(destination), "installed");
    EXPECT_EQ(ListFolder(scene_.game_folder()), std::vector<std::string>{"data.pac"});
  }
}

struct ReadCountCase {
  std::size_t size;
  std::vector<std::size_t> reads;
};

// Every read asks for the whole 65,532-byte buffer; the destination ends up as the source.
TEST_F(PackCopyOnWindowsTest, ReadsAskForTheWholeCopyBuffer) {
  const ReadCountCase cases[] = {
      {0, {}},
      {kChunk, {kChunk}},
      {kChunk + 1, {kChunk, kChunk}},
      {3 * kChunk - 5, {kChunk, kChunk, kChunk}},
  };
  EXPECT_EQ(files_.CopyChunkSize(), kChunk);
  const std::string source = scene_.Shipped("patch.pac");
  const std::string destination = scene_.Game("patch.pac");
  for (const ReadCountCase& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string bytes = PackBytes(c.size, static_cast<char>(c.size));
    WriteBytes(source, bytes);
    // Longer than any source, so a destination that was not emptied shows.
    WriteBytes(destination, std::string(4 * kChunk, 'o'));
    files_.reads.clear();
    ui_.progress.clear();
    {
      SwapSet swap(files_, system_);
      EXPECT_TRUE(CopyPackFile(platform_, swap, destination, source).ok());
      EXPECT_TRUE(swap.Put(destination));
      swap.Finish();
    }
    EXPECT_EQ(files_.reads, c.reads);
    EXPECT_TRUE(ReadBytes(destination) == bytes) << "the copy differs from the source";
    EXPECT_EQ(ReadBytes(source), bytes);
    EXPECT_TRUE(ui_.notices().empty());
    // The user interface is given its turn after every chunk.
    ASSERT_EQ(ui_.progress.size(), c.reads.size());
    for (std::size_t i = 0; i < ui_.progress.size(); ++i) {
      EXPECT_EQ(ui_.progress[i].copied, std::min(c.size, (i + 1) * kChunk));
      EXPECT_EQ(ui_.progress[i].total, c.size);
    }
    EXPECT_EQ(ListFolder(scene_.game_folder()), std::vector<std::string>{"patch.pac"});
  }
}

}  // namespace
}  // namespace update_patch
