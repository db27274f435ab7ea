#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "import_hook.h"
#include "packs/compare_packs.h"
#include "platform/win32/win32_files.h"
#include "held_file.h"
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
    std::unique_ptr<InputFile> file = files.OpenRead(path);
    const DWORD error = ::GetLastError();
    if (c.opens) {
      ASSERT_TRUE(file);
      char buffer[8] = {};
      EXPECT_EQ(file->Read(buffer, sizeof buffer), std::optional<std::size_t>(5));
      EXPECT_EQ(std::string(buffer), "12345");
    } else {
      EXPECT_FALSE(file);
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    // The file still exists: the sharing, not the path, decided.
    EXPECT_TRUE(files.Exists(path));
  }
  // Released again, it opens.
  EXPECT_TRUE(files.OpenRead(path));
}

TEST(Win32FilesTest, FolderExistsButDoesNotOpen) {
  TempDir dir;
  const std::string folder = dir.MakeFolder("data.pac");
  Win32Files files;
  EXPECT_TRUE(files.Exists(folder));
  EXPECT_FALSE(files.OpenRead(folder));
  EXPECT_EQ(QueryFileSize(files, folder), std::nullopt);
}

TEST(Win32FilesTest, MissingFileNeitherExistsNorOpensNorIsCreated) {
  TempDir dir;
  Win32Files files;
  const std::string paths[] = {dir / "missing.pac", dir / "missing\\data.pac"};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(files.Exists(path));
    EXPECT_FALSE(files.OpenRead(path));
    EXPECT_EQ(QueryFileSize(files, path), std::nullopt);
    EXPECT_FALSE(test::PathExists(path));
  }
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
    std::unique_ptr<InputFile> file = files.OpenRead(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Size(), std::optional<std::uint64_t>(kSize));
  }
  EXPECT_EQ(QueryFileSize(files, path), std::optional<std::uint64_t>(kSize));
  EXPECT_TRUE(::DeleteFileA(path.c_str())) << ::GetLastError();
  EXPECT_FALSE(test::PathExists(path));
}

TEST(Win32FilesTest, ReadDeliversTheBytesThenZero) {
  TempDir dir;
  const std::string bytes("pack\0\x83\x5C" "data\xFF", 12);
  WriteBytes(dir / "data.pac", bytes);
  Win32Files files;
  std::unique_ptr<InputFile> file = files.OpenRead(dir / "data.pac");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Size(), std::optional<std::uint64_t>(12));
  std::string read;
  char buffer[5];
  for (;;) {
    const std::optional<std::size_t> count = file->Read(buffer, sizeof buffer);
    ASSERT_TRUE(count);
    if (*count == 0) break;
    ASSERT_LE(*count, sizeof buffer);
    read.append(buffer, *count);
  }
  EXPECT_EQ(read, bytes);
  // At the end it stays at the end.
  EXPECT_EQ(file->Read(buffer, sizeof buffer), std::optional<std::size_t>(0));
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
    return self.original<decltype(&::WriteFile)>()(file, data, std::min(size, self.limit_),
                                                    written, overlapped);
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
    std::unique_ptr<OutputFile> file = files.Create(dir / "data.pac.tmp", dir / "data.pac");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->Write("0123456789", 10));
    EXPECT_TRUE(file->Close());
    EXPECT_EQ(short_writes.requests, (std::vector<DWORD>{10, 7, 4, 1}));
  }
  EXPECT_EQ(test::ReadBytes(dir / "data.pac.tmp"), "0123456789");
  {
    ShortWrites no_progress(0);
    std::unique_ptr<OutputFile> file = files.Create(dir / "csv.pac.tmp", dir / "csv.pac");
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->Write("0123", 4));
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

TEST(Win32FilesTest, EmptyFileHasSizeZeroAndNothingToRead) {
  TempDir dir;
  WriteBytes(dir / "empty.pac", "");
  Win32Files files;
  std::unique_ptr<InputFile> file = files.OpenRead(dir / "empty.pac");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Size(), std::optional<std::uint64_t>(0));
  char buffer[4];
  EXPECT_EQ(file->Read(buffer, sizeof buffer), std::optional<std::size_t>(0));
}

}  // namespace
}  // namespace update_patch
