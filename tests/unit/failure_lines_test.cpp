// What a failed update tells a developer on the console: one debug line that names the call, the
// path, the failure's kind and errno, for failures injected through the Linux layer's own table
// of calls, as the disk, not the test, would make them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/texts.h"
#include "platform/posix/console_ui.h"
#include "platform/posix/openssl_digest.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_settings.h"
#include "support/stand_ins.h"
#include "support/temp_dir.h"
#include "update/run_update.h"

namespace update_patch {
namespace {

// Which call of the layer fails, on which files, and with which errno.
struct Injected {
  const char* what;
  enum class Call { Write, Fsync, Read } call;
  const char* on;  // a part of the path of the file it fails on
  int nth;         // its nth call on such files
  int error;
  std::string line;  // the debug line, but for the folder's path, given as "<dir>"
};

// The real calls, but the nth of one kind on the files whose path holds `on` fails.
PosixCalls FailingCalls(const Injected& injected, std::set<int>& chosen_fds, int& seen) {
  PosixCalls calls;
  const PosixCalls real;
  const auto remember = [&chosen_fds, injected](const char* path, int fd) {
    if (fd >= 0 && std::string(path).find(injected.on) != std::string::npos) {
      chosen_fds.insert(fd);
    } else if (fd >= 0) {
      chosen_fds.erase(fd);
    }
    return fd;
  };
  calls.Open = [real, remember](const char* path, int flags) {
    return remember(path, real.Open(path, flags));
  };
  calls.Create = [real, remember](const char* path, int flags, mode_t mode) {
    return remember(path, real.Create(path, flags, mode));
  };
  const auto fails = [&chosen_fds, &seen, injected](Injected::Call call, int fd) {
    if (call != injected.call || chosen_fds.count(fd) == 0 || ++seen != injected.nth) return false;
    errno = injected.error;
    return true;
  };
  calls.Write = [real, fails](int fd, const void* data, std::size_t size) -> ssize_t {
    return fails(Injected::Call::Write, fd) ? -1 : real.Write(fd, data, size);
  };
  calls.Fsync = [real, fails](int fd) {
    return fails(Injected::Call::Fsync, fd) ? -1 : real.Fsync(fd);
  };
  calls.Read = [real, fails](int fd, void* buffer, std::size_t size) -> ssize_t {
    return fails(Injected::Call::Read, fd) ? -1 : real.Read(fd, buffer, size);
  };
  return calls;
}

std::string Contents(std::FILE* file) {
  std::string text;
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
  return text;
}

TEST(FailureLinesTest, EachInjectedFailureGivesOneLineWithItsCallPathAndKind) {
  const Injected cases[] = {
      {"a full disk at the first write", Injected::Call::Write, "data.pac.tmp", 1, ENOSPC,
       "write <dir>/game/data.pac.tmp: no space (28)"},
      {"a full disk at the second write", Injected::Call::Write, "data.pac.tmp", 2, ENOSPC,
       "write <dir>/game/data.pac.tmp: no space (28)"},
      {"a full disk at the third write", Injected::Call::Write, "data.pac.tmp", 3, ENOSPC,
       "write <dir>/game/data.pac.tmp: no space (28)"},
      {"a quota reached", Injected::Call::Write, "patch.pac.tmp", 1, EDQUOT,
       "write <dir>/game/patch.pac.tmp: no space (122)"},
      {"a read error on a shipped pack", Injected::Call::Read, "shipped/data.pac", 1, EIO,
       "read <dir>/shipped/data.pac: other (5)"},
      {"a flush that fails", Injected::Call::Fsync, "csv.pac.tmp", 1, EIO,
       "flush <dir>/game/csv.pac.tmp: other (5)"},
      {"a full disk at the record's flush", Injected::Call::Fsync, "Setup.dat.tmp", 1, ENOSPC,
       "flush <dir>/game/Setup.dat.tmp: no space (28)"},
  };
  for (const Injected& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string game = dir.MakeFolder("game");
    const std::string shipped = dir.MakeFolder("shipped");
    const char* const names[] = {"csv.pac", "data.pac", "patch.pac"};
    for (const char* name : names) {
      // Three chunks of the copy, so that each of the first three writes is one of its own.
      test::WriteBytes(dir / ("shipped/" + std::string(name)), std::string(3 << 20, name[0]));
      test::WriteBytes(dir / ("game/" + std::string(name)), std::string("old ") + name);
    }
    test::WriteBytes(dir / "game/Setup.dat", "F larkvane.exe;\r\n");

    std::set<int> chosen_fds;
    int seen = 0;
    PosixFiles files(FailingCalls(c, chosen_fds, seen));
    PosixDisk disk;
    PosixSettings settings;
    OpenSslDigestProvider digest;
    test::StandInSystem system;
    system.source_folder = shipped;
    test::StandInResources resources;
    std::FILE* const out = std::tmpfile();
    std::FILE* const debug = std::tmpfile();
    ConsoleUi::Options options;
    options.debug = debug;
    ConsoleUi ui(stdin, out, options);
    const Platform platform{ui, files, disk, settings, digest, system, resources};
    ProgramState state;
    state.texts.caption = "caption";
    state.install_folder = game;
    state.packs = {"csv.pac", "data.pac", "patch.pac", ""};
    state.update_mode = UpdateMode::NeedsUpdate;

    const RunOutcome result = RunUpdate(platform, state);

    EXPECT_NE(result, RunOutcome::Updated);
    std::string line = c.line;
    line.replace(line.find("<dir>"), 5, dir.path());
    EXPECT_EQ(Contents(debug), "update_patch: " + line + "\n");
    if (result == RunOutcome::Failed) {
      for (const char* name : names) {
        EXPECT_EQ(test::ReadBytes(dir / ("game/" + std::string(name))), std::string("old ") + name);
      }
    }
    EXPECT_EQ(test::ListFolder(game),
              (std::vector<std::string>{"Setup.dat", "csv.pac", "data.pac", "patch.pac"}));
    std::fclose(out);
    std::fclose(debug);
  }
}

}  // namespace
}  // namespace update_patch
