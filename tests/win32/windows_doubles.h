// Stand-ins for the parts of the Windows platform that a test must control or watch.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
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
#include "support/gtest_report.h"
#include "support/scene.h"
#include "support/stand_ins.h"
#include "support/temp_dir.h"

namespace update_patch::test {

// The bytes the Windows layer copies a pack in at a time (`Win32Files::CopyChunkSize`).
inline constexpr std::size_t kChunk = 0xFFFC;

// Real files that keep the size of every read asked for.
class RecordingFiles : public Win32Files {
 public:
  using Win32Files::Win32Files;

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
    Result<std::uint64_t> Size() override { return real_->Size(); }
    Result<std::size_t> Read(void* buffer, std::size_t size) override {
      reads_.push_back(size);
      return real_->Read(buffer, size);
    }
    Result<std::size_t> ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
      reads_.push_back(size);
      return real_->ReadAt(offset, buffer, size);
    }

   private:
    std::unique_ptr<InputFile> real_;
    std::vector<std::size_t>& reads_;
  };
};

// The real Windows platform in a scene, with the scripted user of every test and the files
// that a test picks. The system is the real one but for the scene's folders and its waits,
// which take no time but are counted. Every Win32 call goes through `calls_`, in which a test
// may fail any one.
template <typename TestFiles>
class WindowsPlatformTest : public ::testing::Test {
 protected:
  WindowsPlatformTest() { scene_.Place(system_); }

  Win32Calls calls_;
  Scene scene_;
  StandInUi ui_{FailTest};
  TestFiles files_{calls_};
  Win32Disk disk_{calls_};
  Win32Settings settings_{calls_};
  CryptoApiDigestProvider digest_{calls_};
  Win32System real_system_{calls_};
  StandInSystem system_{real_system_};
  Win32Resources resources_{calls_};
  Platform platform_{ui_, files_, disk_, settings_, digest_, system_, resources_};
};

}  // namespace update_patch::test
