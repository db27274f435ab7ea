// Files that really cannot be replaced. Wine maps the read-only attribute to the Unix write
// bits, which root ignores, so the wrapper that runs this program marks them immutable
// (chattr +i) from the Linux side and names their folder in UPDATE_PATCH_IMMUTABLE_FOLDER.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import_hook.h"
#include "platform/win32/scoped_handle.h"
#include "platform/win32/win32_files.h"
#include "record/uninstall_info.h"
#include "support/expected_texts.h"
#include "support/swap_steps.h"
#include "support/temp_dir.h"
#include "update/copy_pack.h"
#include "update/stage_notices.h"
#include "windows_doubles.h"

namespace update_patch {
namespace {

using test::ListFolder;
using test::ReadBytes;
using test::RecordedNotice;
using test::WriteBytes;
using test::expected::kCannotCreate;
using test::expected::kCopyFailed;

constexpr char kCaption[] = "caption";

// The shipped pack lies in a temporary folder, the immutable files in the wrapper's folder.
class ImmutableFileTest : public test::WindowsPlatformTest<test::RecordingFiles> {
 protected:
  void SetUp() override {
    char folder[MAX_PATH] = {};
    const DWORD length =
        ::GetEnvironmentVariableA("UPDATE_PATCH_IMMUTABLE_FOLDER", folder, sizeof folder);
    ASSERT_TRUE(length > 0 && length < sizeof folder)
        << "UPDATE_PATCH_IMMUTABLE_FOLDER names no folder; run this through session_run.py";
    folder_ = folder;
    before_ = ListFolder(folder_);
  }

  // The file is there, readable, and cannot be opened for writing: the fixture is in place.
  std::string ExpectImmutable(const std::string& path) {
    const std::string bytes = ReadBytes(path);
    ScopedFile writer(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_FALSE(writer.IsValid()) << path << " is not immutable";
    EXPECT_FALSE(bytes.empty()) << path << " is missing or empty";
    return bytes;
  }

  std::string folder_;
  std::vector<std::string> before_;
};

// It loads, but cannot be replaced: the save finds that out before it writes, warns, fails,
// and leaves the record and no temporary file.
TEST_F(ImmutableFileTest, RecordThatCannotBeReplacedIsKept) {
  const std::string path = folder_ + "\\Setup.dat";
  const std::string bytes = ExpectImmutable(path);
  test::MoveRecorder moves;
  test::ReplaceRecorder replaces;
  ASSERT_TRUE(moves.installed() && replaces.installed());

  UnInstallInfo record(platform_, path);
  EXPECT_TRUE(record.LoadedForTesting());
  EXPECT_FALSE(record.LinesForTesting().empty());
  record.AddLine("F data.pac;\r\n");
  EXPECT_FALSE(test::SaveRecord(record, platform_));

  EXPECT_EQ(ui_.notices(),
            (std::vector<RecordedNotice>{{NoticeKind::Warning, path, kCannotCreate}}));
  EXPECT_TRUE(moves.calls().empty());
  EXPECT_TRUE(replaces.calls().empty());
  EXPECT_EQ(ReadBytes(path), bytes);
  EXPECT_EQ(ListFolder(folder_), before_);
}

// A pack that cannot be written is found out before anything is read.
TEST_F(ImmutableFileTest, PackThatCannotBeReplacedIsLeftAlone) {
  const std::string destination = folder_ + "\\data.pac";
  const std::string bytes = ExpectImmutable(destination);
  const std::string source = scene_.Shipped("data.pac");
  WriteBytes(source, "new pack");

  SwapSet swap(files_, system_);
  TellStageEnd(platform_, kCaption, CanReplacePack(swap, destination));

  EXPECT_EQ(ui_.notices(),
            (std::vector<RecordedNotice>{{NoticeKind::Warning, kCaption, kCannotCreate},
                                         {NoticeKind::Warning, kCaption, kCopyFailed}}));
  EXPECT_TRUE(files_.reads.empty());
  EXPECT_EQ(ReadBytes(destination), bytes);
  EXPECT_EQ(ListFolder(folder_), before_);
}

}  // namespace
}  // namespace update_patch
