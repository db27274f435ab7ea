#include "platform/win32/win32_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fake_calls.h"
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

// The seam promises all of the bytes: a write that wrote less is carried on, and one that
// writes nothing at all fails rather than loop for ever.
TEST(Win32FilesTest, WriteCarriesOnUntilEveryByteIsWritten) {
  TempDir dir;
  Win32Calls calls;
  // WriteFile that writes at most `limit` bytes a call, or reports success with none written.
  DWORD limit = 3;
  std::vector<DWORD> requests;
  test::FakeCall<&Win32Calls::WriteFile> short_writes(
      calls, [&](HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
        requests.push_back(size);
        if (limit == 0) {
          *written = 0;
          return TRUE;
        }
        return kDefaultWin32Calls.WriteFile(file, data, std::min(size, limit), written, overlapped);
      });
  Win32Files files(calls);
  {
    std::unique_ptr<OutputFile> file = files.Create(dir / "data.pac.tmp", dir / "data.pac").Take();
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->Write("0123456789", 10));
    EXPECT_TRUE(file->Close());
    EXPECT_EQ(requests, (std::vector<DWORD>{10, 7, 4, 1}));
  }
  EXPECT_EQ(test::ReadBytes(dir / "data.pac.tmp"), "0123456789");
  limit = 0;
  requests.clear();
  {
    std::unique_ptr<OutputFile> file = files.Create(dir / "csv.pac.tmp", dir / "csv.pac").Take();
    ASSERT_TRUE(file);
    // A write that moves nothing and reports no error is a full disk.
    EXPECT_EQ(file->Write("0123", 4).kind(), FailureKind::NoSpace);
    EXPECT_EQ(requests.size(), 1u);
  }
}

struct OutputStepCase {
  const char* what;
  // Makes the step's call fail with ERROR_DISK_FULL; a close still closes.
  void (*fail)(Win32Calls& calls);
  Status (*step)(OutputFile& file);
};

// A file being written fails a step with the error of that step's call, and is closed once,
// also when closing it is what failed.
TEST(Win32FilesTest, FileBeingWrittenFailsAStepWithItsCallAndClosesOnce) {
  const OutputStepCase cases[] = {
      {"WriteFile",
       [](Win32Calls& calls) {
         calls.WriteFile = [](HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) -> BOOL {
           *written = 0;
           ::SetLastError(ERROR_DISK_FULL);
           return FALSE;
         };
       },
       [](OutputFile& file) { return file.Write("data", 4); }},
      {"FlushFileBuffers",
       [](Win32Calls& calls) {
         calls.FlushFileBuffers = [](HANDLE) -> BOOL {
           ::SetLastError(ERROR_DISK_FULL);
           return FALSE;
         };
       },
       [](OutputFile& file) { return file.Flush(); }},
      {"CloseHandle",
       [](Win32Calls& calls) {
         calls.CloseHandle = [](HANDLE handle) -> BOOL {
           kDefaultWin32Calls.CloseHandle(handle);
           ::SetLastError(ERROR_DISK_FULL);
           return FALSE;
         };
       },
       [](OutputFile& file) { return file.Close(); }},
  };
  TempDir dir;
  const std::string path = dir / "data.pac.tmp";
  for (const OutputStepCase& c : cases) {
    SCOPED_TRACE(c.what);
    Win32Calls calls;
    c.fail(calls);
    int closes = 0;
    const auto close = calls.CloseHandle;
    test::FakeCall<&Win32Calls::CloseHandle> counted(calls, [&](HANDLE handle) {
      ++closes;
      return close(handle);
    });
    Win32Files files(calls);
    {
      std::unique_ptr<OutputFile> file = files.Create(path, dir / "data.pac").Take();
      ASSERT_TRUE(file);
      const Status status = c.step(*file);
      EXPECT_EQ(status.failure(), (Failure{FailureKind::NoSpace, ERROR_DISK_FULL}));
      // What is still open closes; what was closed is not closed again.
      EXPECT_TRUE(file->Close());
    }
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(files.Remove(path)) << "the file is still open";
  }
}

struct SizeCase {
  const char* what;
  DWORD low;
  DWORD high;
  DWORD error;  // the last error the call leaves
  std::optional<std::uint64_t> size;
};

// GetFileSize answers a low part of all ones both for a failure and for a size that ends so;
// only the last error tells them apart, and it is asked only then.
TEST(Win32FilesTest, SizeTellsALowPartOfAllOnesFromAFailure) {
  const SizeCase cases[] = {
      {"4 GiB less one byte", INVALID_FILE_SIZE, 0, NO_ERROR, 0xFFFFFFFFu},
      {"8 GiB less one byte", INVALID_FILE_SIZE, 1, NO_ERROR, 0x1FFFFFFFFu},
      {"a failure", INVALID_FILE_SIZE, 0, ERROR_ACCESS_DENIED, std::nullopt},
      {"a size with an earlier error left", 5, 2, ERROR_FILE_NOT_FOUND, 0x200000005u},
  };
  TempDir dir;
  WriteBytes(dir / "data.pac", "x");
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.what);
    Win32Calls calls;
    test::FakeCall<&Win32Calls::GetFileSize> size(calls, [&](HANDLE, LPDWORD high) {
      *high = c.high;
      ::SetLastError(c.error);
      return c.low;
    });
    Win32Files files(calls);
    std::unique_ptr<InputFile> file = files.OpenRead(dir / "data.pac").Take();
    ASSERT_TRUE(file);
    const Result<std::uint64_t> answered = file->Size();
    EXPECT_EQ(test::ValueOf(answered), c.size);
    if (!c.size) {
      EXPECT_EQ(answered.failure(), (Failure{FailureKind::Denied, ERROR_ACCESS_DENIED}));
    }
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
