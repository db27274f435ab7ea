/*
 * Runs ComparePacks on real files in a game folder and a shipped folder, and judges it by its
 * answer and, in the last test, by the exact system calls it makes. The fixture loads the program
 * state; the tests write identical packs to both folders, then change, remove or hold one copy, so
 * the answer hangs on that copy alone. The call test puts a ComparisonCalls object around one
 * comparison. Its hooks note each call and pass it on to the real function, so the comparison
 * still works on real data.
 */
#include "packs/compare_packs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "flow/program_texts.h"
#include "held_file.h"
#include "import_hook.h"
#include "platform/win32/win32_files.h"
#include "support/temp_dir.h"
#include "windows_doubles.h"

namespace update_patch {
namespace {

using test::HoldOpen;
using test::ImportHook;
using test::WriteBytes;

// The comparison on real Windows files: the installed packs in one folder, the shipped ones
// in another, with the program's own pack list.
class ComparePacksOnWindowsTest : public test::WindowsPlatformTest<Win32Files> {
 protected:
  ComparePacksOnWindowsTest() {
    LoadProgramTexts(resources_, state_);
    state_.install_folder = scene_.game_folder();
  }

  // The comparison only reads: it never talks to the user.
  void TearDown() override {
    // Runs after every test of the fixture, so a notice or progress report fails even a test that
    // expects NeedsUpdate.
    EXPECT_TRUE(ui_.notices().empty());
    EXPECT_TRUE(ui_.progress.empty());
  }

  void WriteBoth(const std::string& name, const std::string& bytes) {
    WriteBytes(scene_.Game(name), bytes);
    WriteBytes(scene_.Shipped(name), bytes);
  }
  // The baseline from which the tests change one thing. The contents differ in kind: text with
  // bytes above 7F and CR LF, a pack longer than one 4096-byte read, and an empty one.
  void WriteAllPacks() {
    WriteBoth("csv.pac", "id,name\r\n1,\x83\x8B\x83\x69\r\n");
    WriteBoth("data.pac", std::string(10000, '\x5C'));
    WriteBoth("patch.pac", "");
  }

  ProgramState state_;
};

TEST_F(ComparePacksOnWindowsTest, EqualPacksAreCurrent) {
  // Stops here if the loaded list is another one, because WriteAllPacks writes exactly these three
  // names.
  ASSERT_EQ(state_.packs, (PackList{"csv.pac", "data.pac", "patch.pac", ""}));
  WriteAllPacks();
  EXPECT_EQ(ComparePacks(platform_, state_), UpdateMode::AlreadyCurrent);
}

TEST_F(ComparePacksOnWindowsTest, EqualSizesWithDifferentBytesNeedUpdate) {
  WriteAllPacks();
  // 9999 bytes plus the slash make 10000, the size of the shipped copy, so sizes cannot tell the
  // two apart. Only the last byte differs, which a comparison that stopped before the final
  // partial block would miss.
  WriteBytes(scene_.Game("data.pac"), std::string(9999, '\x5C') + "/");
  EXPECT_EQ(ComparePacks(platform_, state_), UpdateMode::NeedsUpdate);
}

struct HeldCopyCase {
  const char* what;
  bool installed;  // else the shipped copy
  // Access and share mode of the holder's handle, not of the comparison's own open.
  DWORD access;
  DWORD share;
  UpdateMode expected;
};

// Another program holding a copy open decides by how it shares it.
TEST_F(ComparePacksOnWindowsTest, CopyHeldOpenCountsAsADifferenceUnlessItSharesReading) {
  // Windows checks sharing both ways: the holder must share what the comparison asks for, and the
  // comparison must share what the holder already has. The comparison opens for reading and shares
  // only reading. So the GENERIC_WRITE holder blocks it although that holder shares reading, while
  // a reader that shares reading does not.
  const HeldCopyCase cases[] = {
      {"installed copy held without sharing", true, GENERIC_READ, 0, UpdateMode::NeedsUpdate},
      {"installed copy held for writing", true, GENERIC_WRITE, FILE_SHARE_READ,
       UpdateMode::NeedsUpdate},
      {"installed copy held for reading with read sharing", true, GENERIC_READ, FILE_SHARE_READ,
       UpdateMode::AlreadyCurrent},
      {"shipped copy held without sharing", false, GENERIC_READ, 0, UpdateMode::NeedsUpdate},
      {"shipped copy held for reading with read sharing", false, GENERIC_READ, FILE_SHARE_READ,
       UpdateMode::AlreadyCurrent},
  };
  WriteAllPacks();
  for (const HeldCopyCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = c.installed ? scene_.Game("data.pac") : scene_.Shipped("data.pac");
    {
      // The inner scope closes the handle before the second comparison, which would otherwise
      // still meet the holder.
      const ScopedFile held = HoldOpen(path, c.access, c.share);
      // Without a real hold, the cases that expect AlreadyCurrent would pass and prove nothing.
      ASSERT_TRUE(held.IsValid());
      EXPECT_EQ(ComparePacks(platform_, state_), c.expected);
    }
    // Nothing else differs: once released, the packs are current again.
    EXPECT_EQ(ComparePacks(platform_, state_), UpdateMode::AlreadyCurrent);
  }
}

TEST_F(ComparePacksOnWindowsTest, InstalledFolderInPlaceOfAPackNeedsUpdate) {
  WriteAllPacks();
  // The file has to go first, since a folder cannot take a name that is in use. FindFirstFileA
  // matches folders as well as files, so finding the name alone does not prove that a pack is
  // there.
  ASSERT_TRUE(::DeleteFileA(scene_.Game("patch.pac").c_str()));
  scene_.MakeFolder("game\\patch.pac");
  EXPECT_EQ(ComparePacks(platform_, state_), UpdateMode::NeedsUpdate);
}

// The missing pack is the empty one on purpose: an open that created the file would leave zero
// bytes, equal to the installed copy, and the loss would pass as current.
TEST_F(ComparePacksOnWindowsTest, MissingShippedPackNeedsUpdateAndIsNotCreated) {
  WriteAllPacks();
  const std::string shipped = scene_.Shipped("patch.pac");
  ASSERT_TRUE(::DeleteFileA(shipped.c_str()));
  EXPECT_EQ(ComparePacks(platform_, state_), UpdateMode::NeedsUpdate);
  EXPECT_FALSE(test::PathExists(shipped));
}

// Lowercase, without prefix or padding, the form used in the expected call texts. An unsigned long
// has 32 bits on Windows, so at most eight digits and the terminator go into the buffer.
std::string Hex(unsigned long value) {
  char text[16];
  std::snprintf(text, sizeof text, "%lx", value);
  return text;
}

// The last two elements of a path: the folder and the name.
std::string Tail(const char* path) {
  if (path == nullptr) return "(null)";
  const std::string whole(path);
  // Dropping the leading folders keeps the temporary location out of the log: C:\t\game\data.pac
  // becomes game\data.pac. A path with fewer than two backslashes comes back whole.
  const std::size_t name = whole.rfind('\\');
  // The search for the second backslash starts one before the last. The test for zero keeps name -
  // 1 from wrapping round to npos.
  const std::size_t folder =
      name == std::string::npos || name == 0 ? std::string::npos : whole.rfind('\\', name - 1);
  return folder == std::string::npos ? whole : whole.substr(folder + 1);
}

// Records every call of the kinds the comparison makes, with the arguments that matter, in
// the order they are made, for as long as it lives.
class ComparisonCalls {
 public:
  // One recorder at a time: a second would take over current_ and clear it when it ends, leaving
  // the first one's hooks with no object.
  ComparisonCalls() { current_ = this; }
  ~ComparisonCalls() { current_ = nullptr; }
  ComparisonCalls(const ComparisonCalls&) = delete;
  ComparisonCalls& operator=(const ComparisonCalls&) = delete;

  std::vector<std::string> calls;

 private:
  // Static like the hooks, and reaches the list through current_ without a null check, so a
  // recorder must be alive whenever a hook runs.
  static void Add(std::string call) { current_->calls.push_back(std::move(call)); }
  // Gives the replaced function back with its true type, so the call goes on with the right
  // signature and calling convention.
  template <typename Function>
  static Function Original(const ImportHook& hook) {
    return hook.original<Function>();
  }

  static HANDLE WINAPI Create(LPCSTR path, DWORD access, DWORD share,
                              LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD attributes,
                              HANDLE templ) {
    // Logged as path, access, share, disposition, attributes. The security and template arguments
    // are passed on but not logged.
    Add("CreateFileA " + Tail(path) + " " + Hex(access) + " " + Hex(share) + " " +
        Hex(disposition) + " " + Hex(attributes));
    return Original<decltype(&::CreateFileA)>(current_->create_)(path, access, share, security,
                                                                 disposition, attributes, templ);
  }
  static HANDLE WINAPI FindFirst(LPCSTR path, LPWIN32_FIND_DATAA found) {
    Add("FindFirstFileA " + Tail(path));
    return Original<decltype(&::FindFirstFileA)>(current_->find_first_)(path, found);
  }
  static BOOL WINAPI FindEnd(HANDLE find) {
    Add("FindClose");
    return Original<decltype(&::FindClose)>(current_->find_close_)(find);
  }
  static DWORD WINAPI Size(HANDLE file, LPDWORD high) {
    Add("GetFileSize");
    return Original<decltype(&::GetFileSize)>(current_->size_)(file, high);
  }
  static BOOL WINAPI Read(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read,
                          LPOVERLAPPED overlapped) {
    // The real read comes first here, unlike in the other hooks, because the log needs the number
    // of bytes it delivered. A null count pointer is logged as 0.
    const BOOL done =
        Original<decltype(&::ReadFile)>(current_->read_)(file, buffer, size, read, overlapped);
    Add("ReadFile " + std::to_string(size) + " -> " + std::to_string(read ? *read : 0));
    return done;
  }
  static BOOL WINAPI Close(HANDLE handle) {
    Add("CloseHandle");
    return Original<decltype(&::CloseHandle)>(current_->close_)(handle);
  }
  static BOOL WINAPI Acquire(HCRYPTPROV* context, LPCSTR container, LPCSTR provider, DWORD type,
                             DWORD flags) {
    Add(std::string("CryptAcquireContextA ") + (container ? container : "null") + " " +
        (provider ? provider : "null") + " " + Hex(type) + " " + Hex(flags));
    return Original<decltype(&::CryptAcquireContextA)>(current_->acquire_)(context, container,
                                                                           provider, type, flags);
  }
  static BOOL WINAPI CreateHash(HCRYPTPROV context, ALG_ID algorithm, HCRYPTKEY key, DWORD flags,
                                HCRYPTHASH* hash) {
    Add("CryptCreateHash " + Hex(algorithm) + " " + Hex(key) + " " + Hex(flags));
    return Original<decltype(&::CryptCreateHash)>(current_->create_hash_)(context, algorithm, key,
                                                                          flags, hash);
  }
  static BOOL WINAPI HashData(HCRYPTHASH hash, const BYTE* data, DWORD size, DWORD flags) {
    Add("CryptHashData " + std::to_string(size) + " " + Hex(flags));
    return Original<decltype(&::CryptHashData)>(current_->hash_data_)(hash, data, size, flags);
  }
  static BOOL WINAPI HashValue(HCRYPTHASH hash, DWORD what, BYTE* value, DWORD* length,
                               DWORD flags) {
    // The length is both input and output, so it is logged before the call, while it still holds
    // the buffer size the caller offered.
    Add("CryptGetHashParam " + Hex(what) + " " + std::to_string(length ? *length : 0) + " " +
        Hex(flags));
    return Original<decltype(&::CryptGetHashParam)>(current_->hash_value_)(hash, what, value,
                                                                           length, flags);
  }
  static BOOL WINAPI DestroyHash(HCRYPTHASH hash) {
    Add("CryptDestroyHash");
    return Original<decltype(&::CryptDestroyHash)>(current_->destroy_hash_)(hash);
  }
  static BOOL WINAPI Release(HCRYPTPROV context, DWORD flags) {
    Add("CryptReleaseContext " + Hex(flags));
    return Original<decltype(&::CryptReleaseContext)>(current_->release_)(context, flags);
  }

  // The system functions have no parameter for an object, so the static hooks find their recorder
  // here.
  static inline ComparisonCalls* current_ = nullptr;
  // The cast to const void* hides the type from the compiler: a replacement must match the real
  // function's parameters, result and WINAPI convention by hand.
  const ImportHook create_{"KERNEL32.dll", "CreateFileA", reinterpret_cast<const void*>(&Create)};
  const ImportHook find_first_{"KERNEL32.dll", "FindFirstFileA",
                               reinterpret_cast<const void*>(&FindFirst)};
  const ImportHook find_close_{"KERNEL32.dll", "FindClose",
                               reinterpret_cast<const void*>(&FindEnd)};
  const ImportHook size_{"KERNEL32.dll", "GetFileSize", reinterpret_cast<const void*>(&Size)};
  const ImportHook read_{"KERNEL32.dll", "ReadFile", reinterpret_cast<const void*>(&Read)};
  const ImportHook close_{"KERNEL32.dll", "CloseHandle", reinterpret_cast<const void*>(&Close)};
  const ImportHook acquire_{"ADVAPI32.dll", "CryptAcquireContextA",
                            reinterpret_cast<const void*>(&Acquire)};
  const ImportHook create_hash_{"ADVAPI32.dll", "CryptCreateHash",
                                reinterpret_cast<const void*>(&CreateHash)};
  const ImportHook hash_data_{"ADVAPI32.dll", "CryptHashData",
                              reinterpret_cast<const void*>(&HashData)};
  const ImportHook hash_value_{"ADVAPI32.dll", "CryptGetHashParam",
                               reinterpret_cast<const void*>(&HashValue)};
  const ImportHook destroy_hash_{"ADVAPI32.dll", "CryptDestroyHash",
                                 reinterpret_cast<const void*>(&DestroyHash)};
  const ImportHook release_{"ADVAPI32.dll", "CryptReleaseContext",
                            reinterpret_cast<const void*>(&Release)};
};

// The installed copy is hashed whole and released before the shipped copy is opened, with the
// same calls and 4096-byte reads for both.
TEST_F(ComparePacksOnWindowsTest, CopiesAreHashedOneAfterTheOtherInFixedCalls) {
  // A single pack keeps the log to one round of calls.
  state_.packs = {"data.pac", ""};
  WriteBoth("data.pac", std::string(10000, 'x'));
  const auto open = [](const std::string& copy) {
    return "CreateFileA " + copy + "\\data.pac 80000000 1 3 80";
  };
  const auto size_query = [&](const std::string& copy) {
    return std::vector<std::string>{open(copy), "GetFileSize", "CloseHandle"};
  };
  const auto digest = [&](const std::string& copy) {
    std::vector<std::string> calls = {open(copy), "CryptAcquireContextA null null 18 f0000000",
                                      "CryptCreateHash 8004 0 0", "GetFileSize"};
    // 4096 + 4096 + 1808 = 10000, the size of the pack. Each block is hashed with the count
    // actually read, not the buffer size.
    for (int bytes : {4096, 4096, 1808}) {
      calls.push_back("ReadFile 4096 -> " + std::to_string(bytes));
      calls.push_back("CryptHashData " + std::to_string(bytes) + " 0");
    }
    // A read that delivers 0 bytes ends the loop and is not hashed. The hash is then fetched into
    // 20 bytes and everything is released in reverse order of opening, the file last.
    calls.insert(calls.end(), {"ReadFile 4096 -> 0", "CryptGetHashParam 2 20 0", "CryptDestroyHash",
                               "CryptReleaseContext 0", "CloseHandle"});
    return calls;
  };
  std::vector<std::string> expected = {"FindFirstFileA game\\data.pac", "FindClose"};
  // Both sizes are queried through handles of their own before either copy is hashed, and each
  // copy is opened anew for its digest.
  for (const auto& part :
       {size_query("game"), size_query("shipped"), digest("game"), digest("shipped")}) {
    expected.insert(expected.end(), part.begin(), part.end());
  }

  // Created only after the packs and the expected list are ready, so that the set-up stays out of
  // the log.
  ComparisonCalls watched;
  EXPECT_EQ(ComparePacks(platform_, state_), UpdateMode::AlreadyCurrent);
  // Compares the whole list, so an extra, missing or reordered call fails as well as a changed
  // argument.
  EXPECT_EQ(watched.calls, expected);
}

}  // namespace
}  // namespace update_patch
