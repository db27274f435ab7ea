// The real POSIX layer as the benchmark children use it: nobody answers the user interface,
// and a retry does not sleep, so that only the work itself is timed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/posix/embedded_resources.h"
#include "platform/posix/openssl_digest.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_settings.h"
#include "platform/posix/posix_system.h"
#include "platform/posix/text_encoding.h"

namespace bench {

using namespace update_patch;

// Counts notices: a run of a single step that shows one has failed. A whole update ends with
// one plain notice when it worked, so plain ones are counted apart and not told; the others
// are told on standard error.
class RecordingUi : public Ui {
 public:
  int notices = 0;
  int plain_notices = 0;
  std::uint64_t progress_calls = 0;

  Answer ShowNotice(NoticeKind kind, const std::string& title, const std::string& text) override {
    ++notices;
    if (kind == NoticeKind::Plain) {
      ++plain_notices;
      return Answer::Ok;
    }
    std::fprintf(stderr, "notice: [%s] %s\n", Cp932ToUtf8(title).c_str(),
                 Cp932ToUtf8(text).c_str());
    return Answer::Ok;
  }
  FolderChoice BrowseForFolder(const std::string&, const std::string&) override {
    return FolderChoice{FolderChoice::Result::Cancelled, {}};
  }
  void ShowPatchDialog(const PatchDialogContent&, const std::function<void()>&) override {}
  void CopyProgress(const std::string&, std::uint64_t, std::uint64_t) override {
    ++progress_calls;
  }
};

class NoWaitSystem : public PosixSystem {
 public:
  NoWaitSystem()
      : PosixSystem([](const char* name) -> const char* { return std::getenv(name); }) {}
  void Wait(int) override {}
};

// The bench's system, but the shipped packs lie in a folder that the caller names, not beside
// the program.
class ShippedFolderSystem : public NoWaitSystem {
 public:
  explicit ShippedFolderSystem(std::string folder) : folder_(std::move(folder)) {}
  std::optional<std::string> SourceFolder() override { return folder_; }

 private:
  std::string folder_;
};

struct BenchPlatform {
  RecordingUi ui;
  PosixFiles files;
  PosixDisk disk;
  PosixSettings settings;
  OpenSslDigestProvider digest;
  NoWaitSystem system;
  EmbeddedResources resources;

  Platform platform() { return platform(system); }
  Platform platform(System& other) {
    return Platform{ui, files, disk, settings, digest, other, resources};
  }
};

}  // namespace bench
