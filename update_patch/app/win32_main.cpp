// The Windows program's entry.
#include "flow/startup.h"
#include "platform/win32/cryptoapi_digest.h"
#include "platform/win32/dll_search.h"
#include "platform/win32/win32.h"
#include "platform/win32/win32_files.h"
#include "platform/win32/win32_resources.h"
#include "platform/win32/win32_settings.h"
#include "platform/win32/win32_system.h"
#include "platform/win32/win32_ui.h"

namespace {

int Run(HINSTANCE instance) {
  using namespace update_patch;
  RestrictDllSearchToSystemFolder();
  Win32Ui ui(instance);
  Win32Files files;
  Win32Disk disk;
  Win32Settings settings;
  CryptoApiDigestProvider digest;
  Win32System system;
  Win32Resources resources;
  const Platform platform{ui, files, disk, settings, digest, system, resources};
  ProgramState state;
  return ExitCode(RunProgram(platform, state));
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*command_line*/,
                   int /*show*/) {
  // Whatever fails, the program ends as after any cancelled run, never by an abort.
  try {
    return Run(instance);
  } catch (...) {
    return update_patch::kExitDone;
  }
}
