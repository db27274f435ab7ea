// The console updater: the same steps as the Windows program, with a terminal as its face.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/paths.h"
#include "flow/program_texts.h"
#include "flow/startup.h"
#include "game/version.h"
#include "platform/posix/console_ui.h"
#include "platform/posix/embedded_resources.h"
#include "platform/posix/openssl_digest.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_settings.h"
#include "platform/posix/posix_system.h"

namespace {

constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "Usage: update_patch [--help | --version]\n"
    "\n"
    "Updates the installed game with the packs that lie beside this program. The game is\n"
    "found through the settings file that its installer left in the XDG configuration\n"
    "folders, or else in the folder you type. The packs are compared, and replaced once you\n"
    "confirm. Answer questions with \"y\" or \"yes\"; anything else means no.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "UPDATE_PATCH_DEBUG=1 shows the folder browser's debug strings on standard error.\n";

int Run(int argc, char** argv) {
  using namespace update_patch;
  // Arguments first, so that a mistyped one reads and writes nothing.
  bool help = false;
  bool version = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      help = true;
    } else if (std::strcmp(argv[i], "--version") == 0) {
      version = true;
    } else {
      std::fprintf(stderr, "update_patch: unknown argument '%s' (see update_patch --help)\n",
                   argv[i]);
      return kExitUsage;
    }
  }
  if (help) {
    std::fputs(kUsage, stdout);
    return EXIT_SUCCESS;
  }
  if (version) {
    std::puts("update_patch " FILE_VERSION_TEXT);
    return EXIT_SUCCESS;
  }

  EmbeddedResources resources;
  ProgramState state;
  LoadProgramTexts(resources, state);
  PosixSystemOptions system_options;
  system_options.settings_file =
      JoinPath(state.texts.brandName, state.texts.productName + ".ini", '/');
  PosixSystem system([](const char* name) -> const char* { return std::getenv(name); },
                     system_options);

  PosixFiles files;
  PosixDisk disk;
  PosixSettings settings;
  OpenSslDigestProvider digest;
  ConsoleUi::Options options;
  options.echo_answers = ::isatty(STDIN_FILENO) == 0;
  options.progress = ::isatty(STDERR_FILENO) != 0 ? stderr : nullptr;
  options.debug = DebugOutputWanted(std::getenv("UPDATE_PATCH_DEBUG")) ? stderr : nullptr;
  ConsoleUi ui(stdin, stdout, options);
  const Platform platform{ui, files, disk, settings, digest, system, resources};
  return RunProgram(platform, state);
}

}  // namespace

int main(int argc, char** argv) {
  // Whatever fails, the program ends as after any cancelled run, never by an abort.
  try {
    return Run(argc, argv);
  } catch (...) {
    return update_patch::kExitDone;
  }
}
