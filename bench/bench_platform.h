// The real POSIX layer as the benchmark children use it: nobody answers the user interface,
// and a retry does not sleep, so that only the work itself is timed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/posix/embedded_resources.h"
#include "platform/posix/openssl_digest.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_settings.h"
#include "platform/posix/posix_system.h"
#include "platform/posix/text_encoding.h"

namespace bench {

using namespace update_patch;

// Counts notices: a run that shows one has failed. Each is also told on standard error.
class RecordingUi : public Ui {
 public:
  int notices = 0;
  std::uint64_t progress_calls = 0;

  Answer ShowNotice(NoticeKind, const std::string& title, const std::string& text) override {
    ++notices;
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

struct BenchPlatform {
  RecordingUi ui;
  PosixFiles files;
  PosixDisk disk;
  PosixSettings settings;
  OpenSslDigestProvider digest;
  NoWaitSystem system;
  EmbeddedResources resources;

  Platform platform() { return Platform{ui, files, disk, settings, digest, system, resources}; }
};

}  // namespace bench
