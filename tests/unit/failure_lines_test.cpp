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
#include "support/fake_call.h"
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
class FailingCalls {
 public:
  explicit FailingCalls(const Injected& injected) : injected_(injected) {}

  PosixCalls calls;

 private:
  int Remember(const char* path, int fd) {
    if (fd >= 0 && std::string(path).find(injected_.on) != std::string::npos) {
      chosen_fds_.insert(fd);
    } else if (fd >= 0) {
      chosen_fds_.erase(fd);
    }
    return fd;
  }
  bool Fails(Injected::Call call, int fd) {
    if (call != injected_.call || chosen_fds_.count(fd) == 0 || ++seen_ != injected_.nth) {
      return false;
    }
    errno = injected_.error;
    return true;
  }

  const Injected injected_;
  std::set<int> chosen_fds_;
  int seen_ = 0;
  test::FakeCall<&PosixCalls::Open> open_{calls, [this](const char* path, int flags) {
                                            return Remember(path, open_.Replaced(path, flags));
                                          }};
  test::FakeCall<&PosixCalls::Create> create_{
      calls, [this](const char* path, int flags, mode_t mode) {
        return Remember(path, create_.Replaced(path, flags, mode));
      }};
  test::FakeCall<&PosixCalls::Write> write_{
      calls, [this](int fd, const void* data, std::size_t size) -> ssize_t {
        return Fails(Injected::Call::Write, fd) ? -1 : write_.Replaced(fd, data, size);
      }};
  test::FakeCall<&PosixCalls::Fsync> fsync_{
      calls,
      [this](int fd) { return Fails(Injected::Call::Fsync, fd) ? -1 : fsync_.Replaced(fd); }};
  test::FakeCall<&PosixCalls::Read> read_{
      calls, [this](int fd, void* buffer, std::size_t size) -> ssize_t {
        return Fails(Injected::Call::Read, fd) ? -1 : read_.Replaced(fd, buffer, size);
      }};
};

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

    FailingCalls failing(c);
    PosixFiles files(failing.calls);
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
