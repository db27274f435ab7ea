// The real POSIX layer as the benchmark children use it: nobody answers the user interface,
// and a retry does not sleep, so that only the work itself is timed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/posix/embedded_resources.h"
#include "platform/posix/openssl_digest.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_settings.h"
#include "platform/posix/posix_system.h"
#include "platform/posix/text_encoding.h"
#include "support/stand_ins.h"

namespace bench {

using namespace update_patch;

// The real layer, but nobody answers the user interface: a bench only counts the copy's
// progress, so that its memory does not grow with the copy. The system is the real one but for
// the shipped packs' folder, which the caller may name, and its waits, which take no time.
struct BenchPlatform {
  BenchPlatform() { ui.keep_progress = false; }

  test::StandInUi ui;
  PosixFiles files;
  PosixDisk disk;
  PosixSettings settings;
  OpenSslDigestProvider digest;
  PosixSystem real_system{[](const char* name) -> const char* { return std::getenv(name); }};
  test::StandInSystem system{real_system};
  EmbeddedResources resources;

  Platform platform() { return Platform{ui, files, disk, settings, digest, system, resources}; }
};

// A seal's entry from the command line: the size and the SHA-256 in hexadecimal.
inline std::optional<SealedPack> ReadSeal(const char* size, const char* hex) {
  SealedPack sealed;
  sealed.size = std::strtoull(size, nullptr, 10);
  if (std::strlen(hex) != 2 * kSha256Size) return std::nullopt;
  for (std::size_t i = 0; i < kSha256Size; ++i) {
    sealed.sha256[i] =
        static_cast<unsigned char>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
  }
  return sealed;
}

// Tells the notices on standard error, but plain ones: a run of a single step that shows one
// has failed, and a whole update ends with one plain notice when it worked.
inline void TellNotices(const test::StandInUi& ui) {
  for (const test::RecordedNotice& notice : ui.notices()) {
    if (notice.kind == NoticeKind::Plain) continue;
    std::fprintf(stderr, "notice: [%s] %s\n", Cp932ToUtf8(notice.title).c_str(),
                 Cp932ToUtf8(notice.text).c_str());
  }
}

// Whether the notices are those of a whole update that worked: its closing one alone.
inline bool OnlyTheClosingNotice(const test::StandInUi& ui) {
  return ui.notices().size() == 1 && ui.notices()[0].kind == NoticeKind::Plain;
}

}  // namespace bench
