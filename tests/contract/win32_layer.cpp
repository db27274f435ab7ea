// The contract's adapter for the Windows layer.
#include <gtest/gtest.h>

#include <vector>

#include "contract/layer_under_test.h"
#include "platform/win32/cryptoapi_digest.h"
#include "platform/win32/win32_files.h"
#include "platform/win32/win32_settings.h"
#include "platform/win32/win32_system.h"
#include "win32/held_file.h"

namespace update_patch::contract {

namespace {

class Win32Hold : public Hold {
 public:
  explicit Win32Hold(ScopedFile file) : file_(std::move(file)) {}

 private:
  ScopedFile file_;
};

class Win32Layer : public LayerUnderTest {
 public:
  const LayerNature& nature() const override {
    static const LayerNature nature{"win32", '\\', true, "game"};
    return nature;
  }
  Files& files() override { return files_; }
  Disk& disk() override { return disk_; }
  System& system() override { return system_; }
  DigestProvider& digest() override { return digest_; }
  Settings& settings() override { return settings_; }

  void MakeFolder(const std::string& path) override {
    EXPECT_TRUE(::CreateDirectoryA(path.c_str(), nullptr)) << path << " " << ::GetLastError();
  }
  void MakeSparse(const std::string& path, std::uint64_t offset, const std::string& tail) override {
    // Wine leaves the gap a hole in the host's file.
    const ScopedFile file(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.IsValid()) << path << " " << ::GetLastError();
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    ASSERT_TRUE(::SetFilePointerEx(file.Get(), at, nullptr, FILE_BEGIN)) << ::GetLastError();
    DWORD written = 0;
    EXPECT_TRUE(
        ::WriteFile(file.Get(), tail.data(), static_cast<DWORD>(tail.size()), &written, nullptr));
    EXPECT_EQ(written, tail.size());
  }
  void MakeReadOnly(const std::string& path) override {
    EXPECT_TRUE(::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY)) << path;
    read_only_.push_back(path);
  }
  std::unique_ptr<Hold> HoldExclusively(const std::string& path) override {
    ScopedFile file = test::HoldOpen(path, GENERIC_READ, 0);
    EXPECT_TRUE(file.IsValid()) << path;
    return std::make_unique<Win32Hold>(std::move(file));
  }

  std::unique_ptr<Hold> FillTheDisk() override {
    return std::make_unique<Fault<&Win32Calls::WriteFile>>(
        calls_, [](HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) -> BOOL {
          *written = 0;
          ::SetLastError(ERROR_DISK_FULL);
          return FALSE;
        });
  }

  // A read-only file would outlive the case's folder.
  ~Win32Layer() override {
    for (const std::string& path : read_only_) {
      ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
  }

 private:
  std::vector<std::string> read_only_;
  Win32Calls calls_;
  Win32Files files_{calls_};
  Win32Disk disk_;
  Win32System system_;
  CryptoApiDigestProvider digest_;
  Win32Settings settings_;
};

}  // namespace

std::unique_ptr<LayerUnderTest> MakeLayerUnderTest() { return std::make_unique<Win32Layer>(); }

}  // namespace update_patch::contract
