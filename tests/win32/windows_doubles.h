// Stand-ins for the parts of the Windows platform that a test must control or watch.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/ui.h"
#include "platform/win32/cryptoapi_digest.h"
#include "platform/win32/win32_files.h"
#include "platform/win32/win32_resources.h"
#include "platform/win32/win32_settings.h"
#include "platform/win32/win32_system.h"
#include "support/fake_ui.h"
#include "win_test_support.h"

namespace update_patch::testing {

// The shipped packs lie in a folder that the test chooses, not beside the test program.
class SourceFolderSystem : public Win32System {
 public:
  explicit SourceFolderSystem(std::string source_folder)
      : source_folder_(std::move(source_folder)) {}

  std::optional<std::string> SourceFolder() override { return source_folder_; }

 private:
  std::string source_folder_;
};

// Waits take no time but are counted; `on_wait` runs at each one, e.g. to release a file that
// another program held.
class InstantWaitSystem : public SourceFolderSystem {
 public:
  using SourceFolderSystem::SourceFolderSystem;

  std::vector<int> waits;
  std::function<void()> on_wait;

  void Wait(int milliseconds) override {
    waits.push_back(milliseconds);
    if (on_wait) on_wait();
  }
};

// Real files that keep the size of every read asked for.
class RecordingFiles : public Win32Files {
 public:
  std::vector<std::size_t> reads;

  Result<std::unique_ptr<InputFile>> OpenRead(const std::string& path) override {
    Result<std::unique_ptr<InputFile>> file = Win32Files::OpenRead(path);
    if (!file) return file;
    return std::unique_ptr<InputFile>(std::make_unique<RecordingInputFile>(file.Take(), reads));
  }

 private:
  class RecordingInputFile : public InputFile {
   public:
    RecordingInputFile(std::unique_ptr<InputFile> real, std::vector<std::size_t>& reads)
        : real_(std::move(real)), reads_(reads) {}
    std::optional<std::uint64_t> Size() override { return real_->Size(); }
    std::optional<std::size_t> Read(void* buffer, std::size_t size) override {
      reads_.push_back(size);
      return real_->Read(buffer, size);
    }

   private:
    std::unique_ptr<InputFile> real_;
    std::vector<std::size_t>& reads_;
  };
};

// The real Windows platform in a fresh temporary folder, with the scripted user of every test
// and the stand-ins that a test picks for the files and the system. The shipped packs lie in `shipped_`: the sub-folder
// named here, or with none named the temporary folder itself.
template <typename TestFiles, typename TestSystem>
class WindowsPlatformTest : public ::testing::Test {
 protected:
  explicit WindowsPlatformTest(const std::string& shipped_folder = std::string())
      : shipped_(shipped_folder.empty() ? dir_.path() : dir_.MakeFolder(shipped_folder)),
        system_(shipped_),
        platform_{ui_, files_, disk_, settings_, digest_, system_, resources_} {}

  WinTempDir dir_;
  std::string shipped_;
  FakeUi ui_;
  TestFiles files_;
  Win32Disk disk_;
  Win32Settings settings_;
  CryptoApiDigestProvider digest_;
  TestSystem system_;
  Win32Resources resources_;
  Platform platform_;
};

}  // namespace update_patch::testing
