// One ComparePacks over the pack "data.pac" with the real POSIX layer, and nothing else, so
// that the peak memory of this process is that of the comparison.
//
// Usage: compare_packs_once INSTALLED_FOLDER SHIPPED_FOLDER
// Exit code: the UpdateMode (1 NeedsUpdate, 2 AlreadyCurrent), or 64 for a usage error.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "packs/compare_packs.h"
#include "platform/posix/console_ui.h"
#include "platform/posix/embedded_resources.h"
#include "platform/posix/openssl_digest.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_settings.h"
#include "platform/posix/posix_system.h"

namespace {

using namespace update_patch;

// The real system, but the shipped packs lie in a folder that the caller names, not beside
// this program.
class ShippedFolderSystem : public PosixSystem {
 public:
  explicit ShippedFolderSystem(std::string folder)
      : PosixSystem([](const char* name) -> const char* { return std::getenv(name); }),
        folder_(std::move(folder)) {}

  std::optional<std::string> SourceFolder() override { return folder_; }

 private:
  std::string folder_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INSTALLED_FOLDER SHIPPED_FOLDER\n", argv[0]);
    return 64;
  }
  // The comparison shows nothing; anything it did show would go to standard error.
  ConsoleUi ui(stdin, stderr);
  PosixFiles files;
  PosixDisk disk;
  PosixSettings settings;
  OpenSslDigestProvider digest;
  ShippedFolderSystem system(argv[2]);
  EmbeddedResources resources;
  const Platform platform{ui, files, disk, settings, digest, system, resources};

  ProgramState state;
  state.packs = {"data.pac", ""};
  state.install_folder = argv[1];
  return static_cast<int>(ComparePacks(platform, state));
}
