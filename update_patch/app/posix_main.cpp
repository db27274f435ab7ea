// The console updater: the same steps as the Windows program, with a terminal as its face.
#include <limits.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/paths.h"
#include "flow/program_texts.h"
#include "flow/startup.h"
#include "flow/verify_packs.h"
#include "game/version.h"
#include "platform/posix/console_ui.h"
#include "platform/posix/embedded_resources.h"
#include "platform/posix/openssl_digest.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_settings.h"
#include "platform/posix/posix_system.h"
#include "platform/posix/stop_signals.h"
#include "platform/posix/text_encoding.h"

namespace {

using update_patch::CheckOutcome;
using update_patch::RunOutcome;

// Exit statuses a script can tell apart; 2 is a usage error.
constexpr int kStatusUpdated = 0;       // also: --check found the packs current
constexpr int kStatusUpdateNeeded = 1;  // --check found a difference, as diff's 1
constexpr int kStatusUsage = 2;
constexpr int kStatusDeclined = 3;           // a question was answered No, or a choice cancelled
constexpr int kStatusFailed = 4;             // the game is as it was
constexpr int kStatusRecordNotUpdated = 5;   // the packs are in place, the install record not
constexpr int kStatusCannotCompare = 6;      // --check: a shipped pack is missing
constexpr int kStatusStaleRegistration = 7;  // --check: no game where the settings file says
// A pack could not be put in place and not all before it could be put back: run again.
constexpr int kStatusRollBackUnfinished = 8;

constexpr char kUsage[] =
    "Usage: update_patch [--yes] [--folder FOLDER] [--check] | --verify | --help | --version\n"
    "\n"
    "Updates the installed game with the packs that lie beside this program. The game is\n"
    "found through the settings file that its installer left in the XDG configuration\n"
    "folders, or else in the folder you type. The packs are compared, and replaced once you\n"
    "confirm. Answer questions with \"y\" or \"yes\"; anything else means no.\n"
    "\n"
    "  --yes            answer Yes to every question\n"
    "  --folder FOLDER  the game's folder, when its installer did not register it, instead of\n"
    "                   asking for it; a registered game's folder is the registered one\n"
    "  --check          only compare the packs, asking nothing and changing nothing, and\n"
    "                   say how an update would make each: current, full pack, delta...\n"
    "  --verify         check the packs and deltas beside this program against the seal it\n"
    "                   was built with, a line each, changing nothing\n"
    "  --help           show this text and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0  updated; with --check, the packs are current; with --verify, they match the seal\n"
    "  1  with --check: an update is needed\n"
    "  2  a wrong argument, or --verify without a seal; nothing was read or written\n"
    "  3  declined or cancelled; the game is as it was\n"
    "  4  failed; the game is as it was; with --verify, a pack differs from the seal\n"
    "  5  the packs were updated, but the install record could not be\n"
    "  6  with --check: a shipped pack is not beside this program, so there is nothing to\n"
    "     compare it with\n"
    "  7  with --check: the settings file registers a folder without the game, and no\n"
    "     --folder was given\n"
    "  8  failed, and not every pack could be put back: run the updater again to finish\n"
    "  Ctrl-C or SIGTERM during the update undoes it and ends the program by that signal\n"
    "  (130 or 143 in a shell); a second one ends it at once\n"
    "\n"
    "UPDATE_PATCH_DEBUG=1 shows the folder browser's debug strings, and why a file could\n"
    "not be opened, held or put in place or differs from the seal, on standard error.\n";

struct Arguments {
  bool help = false;
  bool version = false;
  bool yes = false;
  bool check = false;
  bool verify = false;
  std::optional<std::string> folder;
};

// The arguments, or nothing once standard error tells why they are refused.
std::optional<Arguments> ReadArguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const char* refused = nullptr;
    if (std::strcmp(argv[i], "--help") == 0) {
      arguments.help = true;
    } else if (std::strcmp(argv[i], "--version") == 0) {
      arguments.version = true;
    } else if (std::strcmp(argv[i], "--yes") == 0) {
      arguments.yes = true;
    } else if (std::strcmp(argv[i], "--check") == 0) {
      arguments.check = true;
    } else if (std::strcmp(argv[i], "--verify") == 0) {
      arguments.verify = true;
    } else if (std::strcmp(argv[i], "--folder") != 0) {
      refused = "unknown argument";
    } else if (arguments.folder) {
      refused = "given twice:";
    } else if (i + 1 == argc || argv[i + 1][0] == '\0') {
      refused = "no folder after";
    } else {
      arguments.folder = argv[++i];
    }
    if (refused != nullptr) {
      std::fprintf(stderr, "update_patch: %s '%s' (see update_patch --help)\n", refused, argv[i]);
      return std::nullopt;
    }
  }
  // A check of the packs alone asks nothing and looks at no game.
  if (arguments.verify && (arguments.yes || arguments.check || arguments.folder)) {
    const char* other = arguments.yes ? "--yes" : arguments.check ? "--check" : "--folder";
    std::fprintf(stderr, "update_patch: --verify takes no '%s' (see update_patch --help)\n", other);
    return std::nullopt;
  }
  return arguments;
}

// A folder as the user meant it: a relative one is taken from the working folder, where the
// program would otherwise find no disk to tell the free space of.
std::string FromWorkingFolder(const std::string& folder) {
  if (folder[0] == '/') return folder;
  std::vector<char> buffer(PATH_MAX);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return folder;
  return update_patch::JoinPath(buffer.data(), folder, '/');
}

int ExitStatus(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Updated:
      return kStatusUpdated;
    case RunOutcome::Declined:
    case RunOutcome::Cancelled:
      return kStatusDeclined;
    case RunOutcome::RecordNotUpdated:
      return kStatusRecordNotUpdated;
    case RunOutcome::RollBackUnfinished:
      return kStatusRollBackUnfinished;
    case RunOutcome::NoAppData:
    case RunOutcome::Failed:
    case RunOutcome::Interrupted:
      break;
  }
  return kStatusFailed;
}

int ExitStatus(CheckOutcome outcome) {
  switch (outcome) {
    case CheckOutcome::Current:
      return kStatusUpdated;
    case CheckOutcome::UpdateNeeded:
      return kStatusUpdateNeeded;
    case CheckOutcome::Cancelled:
      return kStatusDeclined;
    case CheckOutcome::CannotCompare:
      return kStatusCannotCompare;
    case CheckOutcome::StaleRegistration:
      return kStatusStaleRegistration;
    case CheckOutcome::NoAppData:
    case CheckOutcome::NoFolder:
      break;
  }
  return kStatusFailed;
}

// How --check says an update would make a pack.
const char* PackCheckText(update_patch::PackCheck check) {
  using update_patch::PackCheck;
  switch (check) {
    case PackCheck::Current:
      return "current";
    case PackCheck::FullPack:
      return "full pack";
    case PackCheck::Delta:
      return "delta";
    case PackCheck::NoDelta:
      return "no delta for the installed bytes";
    case PackCheck::NoFullPack:
      break;
  }
  return "no full pack beside the program";
}

// Checks every shipped pack and delta against the seal, a line each on standard output:
// "data.pac: ok".
int VerifyPacks(const update_patch::Platform& platform, const update_patch::ProgramState& state) {
  using namespace update_patch;
  if (!state.seal) {
    std::fputs(
        "update_patch: this program was built without a seal of its packs, so there is "
        "nothing to check them against\n",
        stderr);
    return kStatusUsage;
  }
  const bool all_match =
      VerifyShippedPacks(platform, state, [](const std::string& name, const SealVerdict& verdict) {
        std::string said = verdict.what;
        if (verdict.kind == SealVerdict::Kind::Matches) said = "ok";
        if (verdict.kind == SealVerdict::Kind::Missing) said = "missing";
        if (verdict.kind == SealVerdict::Kind::Unreadable) said = "cannot be read: " + said;
        std::printf("%s: %s\n", Cp932ToUtf8(name).c_str(), said.c_str());
        std::fflush(stdout);
      });
  return all_match ? kStatusUpdated : kStatusFailed;
}

int Run(int argc, char** argv) {
  using namespace update_patch;
  // Arguments first, so that a mistyped one reads and writes nothing.
  const std::optional<Arguments> arguments = ReadArguments(argc, argv);
  if (!arguments) return kStatusUsage;
  if (arguments->help) {
    std::fputs(kUsage, stdout);
    return EXIT_SUCCESS;
  }
  if (arguments->version) {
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
  StopSignals stops;
  ConsoleUi::Options options;
  options.echo_answers = ::isatty(STDIN_FILENO) == 0;
  options.progress = ::isatty(STDERR_FILENO) != 0 ? stderr : nullptr;
  options.columns = [] {
    struct winsize size {};
    return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? std::size_t{size.ws_col}
                                                          : std::size_t{0};
  };
  options.debug = DebugOutputWanted(std::getenv("UPDATE_PATCH_DEBUG")) ? stderr : nullptr;
  options.errors = stderr;
  options.answer_yes = arguments->yes;
  if (arguments->folder) options.folder = FromWorkingFolder(*arguments->folder);
  // A check asks nothing, so an unregistered game needs its folder given.
  options.read_folder = !arguments->check;
  options.stops = &stops;
  ConsoleUi ui(stdin, stdout, options);
  const Platform platform{ui, files, disk, settings, digest, system, resources};
  if (arguments->verify) return VerifyPacks(platform, state);
  if (!arguments->check) {
    const RunOutcome outcome = RunProgram(platform, state);
    if (outcome == RunOutcome::Interrupted) {
      std::fflush(stdout);
      std::fprintf(stderr,
                   "update_patch: stopped by %s: what the update had written is removed, and "
                   "nothing in %s was changed\n",
                   StopSignals::Received() == SIGTERM ? "SIGTERM" : "SIGINT",
                   ShownPath(state.install_folder).c_str());
      StopSignals::EndBy(StopSignals::Received());
    }
    return ExitStatus(outcome);
  }

  std::vector<std::string> missing;
  const CheckOutcome outcome =
      CheckForUpdate(platform, state, [&](const std::string& name, PackCheck check) {
        const std::string shown = Cp932ToUtf8(name);
        if (check == PackCheck::NoFullPack) missing.push_back(shown);
        std::printf("%s: %s\n", shown.c_str(), PackCheckText(check));
        std::fflush(stdout);
      });
  const std::string folder = ShownPath(state.install_folder);
  if (outcome == CheckOutcome::Current) {
    std::printf("The packs in %s are current.\n", folder.c_str());
  } else if (outcome == CheckOutcome::UpdateNeeded) {
    std::printf("The packs in %s differ from the shipped ones: an update is needed.\n",
                folder.c_str());
  } else if (outcome == CheckOutcome::CannotCompare) {
    std::string names;
    for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
    std::printf(
        "The packs in %s cannot be compared: %s %s not beside this program in %s; put the "
        "shipped packs there.\n",
        folder.c_str(), names.c_str(), missing.size() == 1 ? "is" : "are",
        ShownPath(system.SourceFolder().value_or("")).c_str());
  } else if (outcome == CheckOutcome::NoFolder && !options.folder) {
    // The folder browser gave no folder: it may not ask in a check, and a stale registration
    // has told its own line.
    std::fputs("update_patch: the game is not registered; name its folder with --folder\n", stderr);
  }
  return ExitStatus(outcome);
}

}  // namespace

int main(int argc, char** argv) {
  // Whatever fails, the program ends with a status, never by an abort. An update that was
  // under way is rolled back as its swap ends, so the game is as it was.
  try {
    return Run(argc, argv);
  } catch (...) {
    return kStatusFailed;
  }
}
