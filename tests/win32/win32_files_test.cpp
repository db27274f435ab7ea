#include "platform/win32/win32_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "held_file.h"
#include "import_hook.h"
#include "packs/compare_packs.h"
#include "support/results.h"
#include "support/temp_dir.h"

namespace update_patch {
namespace {

using test::HoldOpen;
using test::TempDir;
using test::WriteBytes;

struct SharingCase {
  const char* what;
  DWORD access;
  DWORD share;
  bool opens;
};

// OpenRead asks for reading with read sharing only, so it must get along with other readers
// and with nobody who writes or who shares nothing.
TEST(Win32FilesTest, OpenReadSharesReadingOnly) {
  const SharingCase cases[] = {
      {"held without sharing", GENERIC_READ, 0, false},
      {"held for reading with read sharing", GENERIC_READ, FILE_SHARE_READ, true},
      {"held for reading with read and write sharing", GENERIC_READ,
       FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {"held for writing with read sharing", GENERIC_WRITE, FILE_SHARE_READ, false},
  };
  TempDir dir;
  const std::string path = dir / "data.pac";
  WriteBytes(path, "12345");
  Win32Files files;
  for (const SharingCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedFile held = HoldOpen(path, c.access, c.share);
    ASSERT_TRUE(held.IsValid());
    Result<std::unique_ptr<InputFile>> file = files.OpenRead(path);
    if (c.opens) {
      ASSERT_TRUE(file);
      char buffer[8] = {};
      EXPECT_EQ(test::ValueOf((*file)->Read(buffer, sizeof buffer)), 5u);
      EXPECT_EQ(std::string(buffer), "12345");
    } else {
      ASSERT_FALSE(file);
      EXPECT_EQ(file.failure(), (Failure{FailureKind::Busy, ERROR_SHARING_VIOLATION}));
    }
    // The file still exists: the sharing, not the path, decided.
    EXPECT_TRUE(files.Exists(path));
  }
  // Released again, it opens.
  EXPECT_TRUE(files.OpenRead(path));
}

TEST(Win32FilesTest, ExistsFollowsTheDirectorySearchOnly) {
  TempDir dir;
  WriteBytes(dir / "data.pac", "x");
  Win32Files files;
  EXPECT_TRUE(files.Exists(dir / "data.pac"));
  EXPECT_TRUE(files.Exists(dir / "DATA.PAC"));  // Windows names ignore case
  // A file held without sharing is still found by the search, though it cannot be opened.
  ScopedFile held = HoldOpen(dir / "data.pac", GENERIC_READ, 0);
  EXPECT_TRUE(files.Exists(dir / "data.pac"));
  EXPECT_FALSE(files.OpenRead(dir / "data.pac"));
}

TEST(Win32FilesTest, SizeIsTheFullSixtyFourBitSize) {
  constexpr std::uint64_t kSize = (std::uint64_t{1} << 32) + 5;
  TempDir dir;
  const std::string path = dir / "huge.pac";
  {
    // Sparse on the host, so it costs no disk space.
    ScopedFile file(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.IsValid()) << ::GetLastError();
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(kSize);
    ASSERT_TRUE(::SetFilePointerEx(file.Get(), end, nullptr, FILE_BEGIN)) << ::GetLastError();
    ASSERT_TRUE(::SetEndOfFile(file.Get())) << ::GetLastError();
  }
  Win32Files files;
  {
    std::unique_ptr<InputFile> file = files.OpenRead(path).Take();
    ASSERT_TRUE(file);
    EXPECT_EQ(test::ValueOf(file->Size()), kSize);
  }
  EXPECT_EQ(QueryFileSize(files, path), std::optional<std::uint64_t>(kSize));
  EXPECT_TRUE(::DeleteFileA(path.c_str())) << ::GetLastError();
  EXPECT_FALSE(test::PathExists(path));
}

// WriteFile that writes at most `limit` bytes a call, or reports success with none written.
class ShortWrites : public test::ImportWatch<ShortWrites> {
 public:
  explicit ShortWrites(DWORD limit)
      : ImportWatch("KERNEL32.dll", "WriteFile", reinterpret_cast<const void*>(&Write)),
        limit_(limit) {}

  std::vector<DWORD> requests;

 private:
  static BOOL WINAPI Write(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                           LPOVERLAPPED overlapped) {
    ShortWrites& self = current();
    self.requests.push_back(size);
    if (self.limit_ == 0) {
      *written = 0;
      return TRUE;
    }
    return self.original<decltype(&::WriteFile)>()(file, data, std::min(size, self.limit_), written,
                                                   overlapped);
  }

  DWORD limit_;
};

// The seam promises all of the bytes: a write that wrote less is carried on, and one that
// writes nothing at all fails rather than loop for ever.
TEST(Win32FilesTest, WriteCarriesOnUntilEveryByteIsWritten) {
  TempDir dir;
  Win32Files files;
  {
    ShortWrites short_writes(3);
    ASSERT_TRUE(short_writes.installed());
    std::unique_ptr<OutputFile> file = files.Create(dir / "data.pac.tmp", dir / "data.pac").Take();
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->Write("0123456789", 10));
    EXPECT_TRUE(file->Close());
    EXPECT_EQ(short_writes.requests, (std::vector<DWORD>{10, 7, 4, 1}));
  }
  EXPECT_EQ(test::ReadBytes(dir / "data.pac.tmp"), "0123456789");
  {
    ShortWrites no_progress(0);
    std::unique_ptr<OutputFile> file = files.Create(dir / "csv.pac.tmp", dir / "csv.pac").Take();
    ASSERT_TRUE(file);
    // A write that moves nothing and reports no error is a full disk.
    EXPECT_EQ(file->Write("0123", 4).kind(), FailureKind::NoSpace);
    EXPECT_EQ(no_progress.requests.size(), 1u);
  }
}

// Two paths name one file when Windows resolves them to the same full path regardless of case:
// separators, dots, trailing dots and blanks, letters of either width. The second byte of a
// double-byte character is never taken for a letter or a separator.
TEST(Win32FilesTest, SameFileResolvesBothPathsAndIgnoresCase) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"C:\\g\\data.pac", "C:\\g\\data.pac", true},
      {"C:\\g\\data.pac", "c:\\G\\DATA.PAC", true},
      {"C:\\g\\data.pac", "C:\\g\\data.pac.", true},
      {"C:\\g\\data.pac", "C:\\g\\data.pac  ", true},
      {"C:\\g\\data.pac", "C:/g/./x/../data.pac", true},
      {"C:\\g\\data.pac", "C:\\g\\data.pa", false},
      {"C:\\g\\data.pac", "C:\\h\\data.pac", false},
      {"C:\\g\\data.pac", "C:\\g\\data.pac\\x", false},
      // Full-width "a" and "A".
      {"C:\\g\\\x82\x81.pac", "C:\\g\\\x82\x60.pac", true},
      // Two katakana whose second bytes are "a" and "A".
      {"C:\\g\\\x83\x61.pac", "C:\\g\\\x83\x41.pac", false},
      // A kanji whose second byte is a backslash.
      {"C:\\g\\\x95\x5c.pac", "C:\\g\\\x95\x5c.PAC", true},
      {"C:\\g\\\x95\x5c.pac", "C:\\g\\\x95.pac", false},
  };
  ASSERT_EQ(::GetACP(), 932u) << "the program's names are code page 932";
  Win32Files files;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(files.SameFile(c.a, c.b), c.same);
    EXPECT_EQ(files.SameFile(c.b, c.a), c.same);
  }
}

// The one mapping of Windows errors, and the one for puts, where access denied and the
// replace's own codes come from a scanner that opened the fresh file.
TEST(Win32FailureTest, EachErrorHasItsKind) {
  struct Case {
    DWORD error;
    FailureKind kind;
    FailureKind put;
  };
  const Case cases[] = {
      {ERROR_SHARING_VIOLATION, FailureKind::Busy, FailureKind::Busy},
      {ERROR_LOCK_VIOLATION, FailureKind::Busy, FailureKind::Busy},
      {ERROR_ACCESS_DENIED, FailureKind::Denied, FailureKind::Busy},
      {ERROR_UNABLE_TO_REMOVE_REPLACED, FailureKind::Other, FailureKind::Busy},
      {ERROR_UNABLE_TO_MOVE_REPLACEMENT, FailureKind::Other, FailureKind::Busy},
      {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, FailureKind::Other, FailureKind::Busy},
      {ERROR_WRITE_PROTECT, FailureKind::Denied, FailureKind::Denied},
      {ERROR_FILE_NOT_FOUND, FailureKind::Missing, FailureKind::Missing},
      {ERROR_PATH_NOT_FOUND, FailureKind::Missing, FailureKind::Missing},
      {ERROR_DISK_FULL, FailureKind::NoSpace, FailureKind::NoSpace},
      {ERROR_HANDLE_DISK_FULL, FailureKind::NoSpace, FailureKind::NoSpace},
      {ERROR_INVALID_PARAMETER, FailureKind::Other, FailureKind::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(WindowsFailure(c.error).kind, c.kind);
    EXPECT_EQ(WindowsPutFailure(c.error).kind, c.put);
    EXPECT_EQ(WindowsFailure(c.error).code, static_cast<int>(c.error));
  }
}

struct FreeSpaceCase {
  const char* what;
  std::string folder;
  std::string drive;  // what the disk is asked about
  bool answers;
};

TEST(Win32DiskTest, FreeBytesAsksAboutTheDriveOfTheFolder) {
  test::TempDir dir;
  const std::string local_share = "\\\\?\\" + dir.path();
  const FreeSpaceCase cases[] = {
      {"a folder on C:", dir.path(), "C:", true},
      {"a folder on Z:, lower case", "z:\\tmp", "z:", true},
      {"no path", "", "", false},
      // A share has no drive: the folder itself is asked about, ending in a backslash.
      {"a network share", "\\\\server\\share\\x", "\\\\server\\share\\x\\", false},
      {"a share ending in a backslash", "\\\\server\\share\\", "\\\\server\\share\\", false},
      {"a local folder in the long form", local_share, local_share + "\\", true},
      {"a relative path", "Games\\larkvane", "", false},
  };
  ASSERT_EQ(dir.path().substr(0, 3), "C:\\");
  test::FreeSpaceRecorder free_space;
  ASSERT_TRUE(free_space.installed());
  std::vector<test::FreeSpaceCall>& calls = free_space.calls;
  Win32Disk disk;
  for (const FreeSpaceCase& c : cases) {
    SCOPED_TRACE(c.what);
    calls.clear();
    const Result<std::uint64_t> free_bytes = disk.FreeBytes(c.folder);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].directory, c.drive);
    EXPECT_EQ(calls[0].succeeded, c.answers);
    if (c.answers) {
      // The bytes free for the calling user, the first of the three answers.
      ASSERT_TRUE(free_bytes);
      EXPECT_EQ(*free_bytes, calls[0].available);
      EXPECT_GT(*free_bytes, 0u);
    } else {
      EXPECT_FALSE(free_bytes);
    }
  }
}

}  // namespace
}  // namespace update_patch
