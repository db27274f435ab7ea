// The console updater: the same steps as the Windows program, with a terminal as its face.
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "flow/paths.h"
#include "flow/program_texts.h"
#include "flow/startup.h"
#include "platform/posix/console_ui.h"
#include "platform/posix/embedded_resources.h"
#include "platform/posix/openssl_digest.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_settings.h"
#include "platform/posix/posix_system.h"

namespace {

int Run() {
  using namespace update_patch;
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
  options.debug = &system;
  ConsoleUi ui(stdin, stdout, options);
  const Platform platform{ui, files, disk, settings, digest, system, resources};
  return RunProgram(platform, state);
}

}  // namespace

int main() {
  // Whatever fails, the program ends as after any cancelled run, never by an abort.
  try {
    return Run();
  } catch (...) {
    return update_patch::kExitDone;
  }
}
