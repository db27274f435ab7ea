/*
 * Tests the Linux layer from the environment up to the console. Folder look-ups, settings reads,
 * waits and link reads go through a table of replaceable calls, so a test can fail or interrupt a
 * chosen call, while other tests use real files in a temporary folder. The console reads and
 * writes plain streams, and the tests compare its output byte by byte, including the prompts and
 * the echoed answers. Two rules come back throughout: a call interrupted with EINTR is repeated,
 * and input that ends or cannot be read leads to the cautious answer, such as No or an empty text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "platform/posix/console_ui.h"
#include "platform/posix/ini_file.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_settings.h"
#include "platform/posix/posix_system.h"
#include "platform/posix/text_encoding.h"
#include "support/cp932_text.h"
#include "support/temp_dir.h"

namespace update_patch {
namespace {

// An absolute first argument wins. A relative, empty or null one gives way to "/.config" below the
// second, and when that is null or empty too there is no folder at all, rather than a path such as
// "/.config" at the root.
TEST(PerUserConfigFolderTest, FollowsXdgRules) {
  EXPECT_EQ(PerUserConfigFolder("/x/config", "/home/u"), "/x/config");
  EXPECT_EQ(PerUserConfigFolder("relative/config", "/home/u"), "/home/u/.config");
  EXPECT_EQ(PerUserConfigFolder("", "/home/u"), "/home/u/.config");
  EXPECT_EQ(PerUserConfigFolder(nullptr, "/home/u"), "/home/u/.config");
  EXPECT_EQ(PerUserConfigFolder(nullptr, nullptr), std::nullopt);
  EXPECT_EQ(PerUserConfigFolder(nullptr, ""), std::nullopt);
}

TEST(PosixSystemTest, AppDataFolderMustExist) {
  test::TempDir dir;
  std::map<std::string, std::string> environment{{"XDG_CONFIG_HOME", dir.path()}};
  // The map is captured by reference and changed between the calls below, so the same object has
  // to look its variables up afresh on each call. A value remembered from construction would fail
  // the second expectation.
  PosixSystem system([&](const char* name) -> const char* {
    const auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  });
  EXPECT_EQ(system.AppDataFolder(AppDataScope::PerUser), dir.path());
  environment["XDG_CONFIG_HOME"] = dir / "missing";
  EXPECT_EQ(system.AppDataFolder(AppDataScope::PerUser), std::nullopt);
  // With the variable gone the search turns to HOME. That folder exists, but its ".config" does
  // not until the MakeFolder below, so the first answer is still none.
  environment.erase("XDG_CONFIG_HOME");
  environment["HOME"] = dir.path();
  EXPECT_EQ(system.AppDataFolder(AppDataScope::PerUser), std::nullopt);
  dir.MakeFolder(".config");
  EXPECT_EQ(system.AppDataFolder(AppDataScope::PerUser), dir / ".config");
}

TEST(SystemConfigFoldersTest, KeepsAbsoluteEntriesInOrder) {
  // An unset or empty value brings the default "/etc/xdg". A value that is set but has no absolute
  // entry, such as ":" or "relative", gives an empty list and not the default. Empty entries drop
  // out, so "::/a::" leaves just "/a".
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {nullptr, {"/etc/xdg"}}, {"", {"/etc/xdg"}}, {"/a", {"/a"}},   {"/a:/b/c", {"/a", "/b/c"}},
      {"relative:/b", {"/b"}}, {"::/a::", {"/a"}}, {"relative", {}}, {":", {}},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value == nullptr ? "(unset)" : value);
    EXPECT_EQ(SystemConfigFolders(value), expected);
  }
}

// An environment of the given variables only.
Environment EnvironmentOf(const std::map<std::string, std::string>& variables) {
  // The map is captured by value, so the function stays usable after the argument is gone. The
  // pointers it returns point into its own copy and are good only as long as that copy lives.
  return [variables](const char* name) -> const char* {
    const auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  };
}

// A file tree that exists only in the calls: `folders` and `files` by their full paths. With
// `interrupt`, every look-up is interrupted once before it answers.
PosixCalls FakeTree(std::set<std::string> folders, std::set<std::string> files, bool interrupt) {
  // Shared through a pointer because the look-up is copied into both Stat and Lstat; every copy
  // has to see the same flag.
  auto interrupted = std::make_shared<bool>(false);
  auto look_up = [=](const char* path, struct stat* info) {
    // The first attempt sets the flag and fails with EINTR, the second clears it and answers, so
    // attempts alternate for as long as the caller repeats each interrupted one. A caller that
    // takes EINTR for "not there" would miss every folder and file.
    if (interrupt && !*interrupted) {
      *interrupted = true;
      errno = EINTR;
      return -1;
    }
    *interrupted = false;
    *info = {};
    // Paths are matched as plain text, so a relative "d1" can exist in this tree as well. Only the
    // file type in the mode matters to the tests; the rest of the structure stays zero.
    if (folders.count(path) != 0) {
      info->st_mode = S_IFDIR | 0755;
    } else if (files.count(path) != 0) {
      info->st_mode = S_IFREG | 0644;
    } else {
      errno = ENOENT;
      return -1;
    }
    return 0;
  };
  PosixCalls calls;
  // The tree has no links, so following them or not makes no difference and one function serves
  // for both.
  calls.Stat = look_up;
  calls.Lstat = look_up;
  return calls;
}

TEST(PosixSystemTest, SettingsAreSearchedForInTheXdgOrder) {
  const std::string kFile = "Quenlith/larkvane.ini";
  // One row of the search: the environment, the tree, and the answers expected for the two scopes.
  // A folder may be listed as holding the file without being listed as existing, but the rows do
  // not rely on that.
  struct Case {
    const char* what;
    std::map<std::string, std::string> environment;
    std::set<std::string> folders;  // folders that exist
    std::set<std::string> holding;  // folders that hold the settings file
    std::optional<std::string> per_user;
    std::optional<std::string> all_users;
  };
  const std::set<std::string> all = {"/c", "/h/.config", "/d1", "/d2", "/etc/xdg"};
  // For the per-user scope, a folder that holds the settings file beats one that merely exists:
  // with "/c" present but the file only in "/d2", the answer is "/d2". Without a hit the per-user
  // folder is the answer if it exists, and otherwise there is none. The all-users scope looks at
  // the system folders alone, so a hit in "/c" does not count there; it takes the first one with
  // the file, or failing that the first that exists.
  const Case cases[] = {
      {"per-user hit before every other",
       {{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}, {"XDG_CONFIG_DIRS", "/d1:/d2"}},
       all,
       {"/c", "/d1", "/d2"},
       "/c",
       "/d1"},
      {"per-user hit below HOME",
       {{"HOME", "/h"}, {"XDG_CONFIG_DIRS", "/d1"}},
       all,
       {"/h/.config", "/d1"},
       "/h/.config",
       "/d1"},
      {"relative XDG_CONFIG_HOME gives way to HOME",
       {{"XDG_CONFIG_HOME", "c"}, {"HOME", "/h"}},
       all,
       {"/h/.config"},
       "/h/.config",
       "/etc/xdg"},
      {"empty XDG_CONFIG_HOME gives way to HOME",
       {{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}},
       all,
       {"/h/.config"},
       "/h/.config",
       "/etc/xdg"},
      {"first XDG_CONFIG_DIRS hit",
       {{"XDG_CONFIG_HOME", "/c"}, {"XDG_CONFIG_DIRS", "/d1:/d2"}},
       all,
       {"/d1", "/d2"},
       "/d1",
       "/d1"},
      {"later XDG_CONFIG_DIRS hit",
       {{"XDG_CONFIG_HOME", "/c"}, {"XDG_CONFIG_DIRS", "/d1:/d2"}},
       all,
       {"/d2"},
       "/d2",
       "/d2"},
      {"relative entries are skipped",
       {{"XDG_CONFIG_HOME", "/c"}, {"XDG_CONFIG_DIRS", "d1:/d2"}},
       {"/c", "d1", "/d2"},
       {"d1", "/d2"},
       "/d2",
       "/d2"},
      {"a hit in a relative entry only is none",
       {{"XDG_CONFIG_HOME", "/c"}, {"XDG_CONFIG_DIRS", "d1:/d2"}},
       {"/c", "d1", "/d2"},
       {"d1"},
       "/c",
       "/d2"},
      {"default XDG_CONFIG_DIRS",
       {{"XDG_CONFIG_HOME", "/c"}},
       all,
       {"/etc/xdg"},
       "/etc/xdg",
       "/etc/xdg"},
      {"empty XDG_CONFIG_DIRS is the default",
       {{"XDG_CONFIG_HOME", "/c"}, {"XDG_CONFIG_DIRS", ""}},
       all,
       {"/etc/xdg"},
       "/etc/xdg",
       "/etc/xdg"},
      {"XDG_CONFIG_DIRS replaces the default",
       {{"XDG_CONFIG_HOME", "/c"}, {"XDG_CONFIG_DIRS", "/d1"}},
       all,
       {"/etc/xdg"},
       "/c",
       "/d1"},
      {"a hit in a folder of XDG_CONFIG_DIRS when there is no per-user folder",
       {{"XDG_CONFIG_DIRS", "/d1:/d2"}},
       {"/d2"},
       {"/d2"},
       "/d2",
       "/d2"},
      {"no hit: the per-user folder, and the first system folder that exists",
       {{"XDG_CONFIG_HOME", "/c"}, {"XDG_CONFIG_DIRS", "/d1:/d2"}},
       {"/c", "/d2"},
       {},
       "/c",
       "/d2"},
      {"no hit and no per-user folder",
       {{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}},
       {"/etc/xdg"},
       {},
       std::nullopt,
       "/etc/xdg"},
      {"no hit and no folder at all",
       {{"XDG_CONFIG_HOME", "/c"}, {"XDG_CONFIG_DIRS", "/d1"}},
       {},
       {},
       std::nullopt,
       std::nullopt},
      {"no hit and no per-user folder named", {}, {"/etc/xdg"}, {}, std::nullopt, "/etc/xdg"},
  };
  for (const Case& row : cases) {
    // Each row runs twice, and the interrupted run must give the same answers as the undisturbed
    // one.
    for (const bool interrupt : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (interrupt ? ", every look-up interrupted" : ""));
      std::set<std::string> files;
      for (const std::string& folder : row.holding) files.insert(folder + "/" + kFile);
      PosixSystemOptions options;
      options.settings_file = kFile;
      options.calls = FakeTree(row.folders, files, interrupt);
      PosixSystem system(EnvironmentOf(row.environment), options);
      EXPECT_EQ(system.AppDataFolder(AppDataScope::PerUser), row.per_user);
      EXPECT_EQ(system.AppDataFolder(AppDataScope::AllUsers), row.all_users);
    }
  }
}

TEST(PosixSystemTest, SettingsFoundOnDiskAnywhereOnTheSearch) {
  test::TempDir dir;
  const std::string user = dir.MakeFolder("user");
  const std::string first = dir.MakeFolder("first/Quenlith");
  const std::string second = dir.MakeFolder("second/Quenlith");
  // Only the second system folder holds the file at first. The steps below add candidates earlier
  // in the search one at a time, and the answer moves forward with them.
  test::WriteBytes(second + "/larkvane.ini", "");
  PosixSystemOptions options;
  options.settings_file = "Quenlith/larkvane.ini";
  // The path operator binds tighter than the plus, so the value reads "<dir>/first:<dir>/second".
  PosixSystem system(EnvironmentOf({{"XDG_CONFIG_HOME", user},
                                    {"XDG_CONFIG_DIRS", dir / "first" + ":" + dir / "second"}}),
                     options);
  EXPECT_EQ(system.AppDataFolder(AppDataScope::PerUser), dir / "second");
  // A folder at the name counts as the file, as the program's own check counts it.
  dir.MakeFolder("first/Quenlith/larkvane.ini");
  EXPECT_EQ(system.AppDataFolder(AppDataScope::PerUser), dir / "first");
  // The file is put straight into the user folder, without the "Quenlith" part of the name
  // searched for, so it is no hit and the answer stays where it was.
  test::WriteBytes(user + "/larkvane.ini", "");
  EXPECT_EQ(system.AppDataFolder(AppDataScope::PerUser), dir / "first");
  dir.MakeFolder("user/Quenlith");
  // A link that leads nowhere still counts as something at the name. A look-up that followed the
  // link would report it missing and pass on to "first".
  ASSERT_EQ(::symlink("/nowhere", (user + "/Quenlith/larkvane.ini").c_str()), 0);
  EXPECT_EQ(system.AppDataFolder(AppDataScope::PerUser), user);
}

TEST(ConsoleUiTest, DebugOutputOnlyForAValueOtherThanEmptyOrZero) {
  // The value is compared as a whole and not read as a number or a word: "00", " 0" and "false"
  // all turn the output on, and just unset, empty and exactly "0" leave it off.
  const std::pair<const char*, bool> cases[] = {
      {nullptr, false}, {"", false},  {"0", false}, {"1", true},
      {"yes", true},    {"00", true}, {" 0", true}, {"false", true},
  };
  for (const auto& [value, wanted] : cases) {
    SCOPED_TRACE(value == nullptr ? "(unset)" : value);
    EXPECT_EQ(DebugOutputWanted(value), wanted);
  }
}

// Why a call failed goes to the debug stream only, one line each; a player sees nothing of it.
TEST(ConsoleUiTest, FailureReasonsGoToTheDebugStreamOnly) {
  for (const bool debug : {true, false}) {
    SCOPED_TRACE(debug ? "debug" : "no debug");
    std::FILE* out = std::tmpfile();
    std::FILE* debug_stream = std::tmpfile();
    ConsoleUi::Options options;
    options.debug = debug ? debug_stream : nullptr;
    {
      ConsoleUi ui(stdin, out, options);
      ui.DebugFailure("put", "/games/larkvane/data.pac", Failure{FailureKind::Busy, EWOULDBLOCK});
    }
    const auto contents = [](std::FILE* file) {
      std::rewind(file);
      std::string bytes;
      // The character is held in an int, so a byte of 0xFF is not mistaken for the end of the
      // file.
      for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
        bytes.push_back(static_cast<char>(c));
      return bytes;
    };
    EXPECT_EQ(contents(out), "");
    // The line gives the step, the path, the kind of failure in words and the raw errno in
    // brackets, so a report can be traced back to the system call's own answer.
    EXPECT_EQ(contents(debug_stream), debug ? "update_patch: put /games/larkvane/data.pac: busy (" +
                                                  std::to_string(EWOULDBLOCK) + ")\n"
                                            : "");
    // The streams belong to the test: the console is gone by now, and both were still open to be
    // read back.
    std::fclose(out);
    std::fclose(debug_stream);
  }
}

TEST(PosixSystemTest, WaitSleepsOnForTheTimeLeftAfterAnInterruption) {
  struct Case {
    int milliseconds;
    int interruptions;
    std::vector<long> asked;  // nanoseconds asked of each sleep
  };
  // Zero and negative times must not sleep at all. The interrupted rows show the remainder being
  // used: 250 ms, interrupted twice after 100 ms each, asks for 250, then 150, then 50 ms. Asking
  // for the full time again would list 250 ms three times.
  const Case cases[] = {
      {0, 0, {}},
      {-5, 0, {}},
      {250, 0, {250000000}},
      {1500, 0, {1500000000}},
      {250, 1, {250000000, 150000000}},
      {250, 2, {250000000, 150000000, 50000000}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(::testing::Message()
                 << row.milliseconds << " ms, " << row.interruptions << " interruptions");
    std::vector<long> asked;
    PosixSystemOptions options;
    // Each interrupted sleep has slept 100 ms of what it was asked.
    options.calls.Nanosleep = [&](const timespec* wanted, timespec* left) {
      asked.push_back(wanted->tv_sec * 1000000000L + wanted->tv_nsec);
      // The request has just been added to the list, so its size is the number of this sleep. With
      // one interruption the first sleep fails and the second runs to its end.
      if (static_cast<int>(asked.size()) > row.interruptions) return 0;
      const long rest = asked.back() - 100000000L;
      *left = {rest / 1000000000L, rest % 1000000000L};
      errno = EINTR;
      return -1;
    };
    PosixSystem system(EnvironmentOf({}), options);
    system.Wait(row.milliseconds);
    EXPECT_EQ(asked, row.asked);
  }
}

TEST(PosixSystemTest, SourceFolderSurvivesInterruptions) {
  int interruptions = 0;
  PosixSystemOptions options;
  options.calls.Readlink = [&](const char* path, char* buffer, std::size_t size) -> ssize_t {
    // The counter goes up on every call, including the one that succeeds. Three interrupted calls
    // and one real one make the four expected at the end, so a reader that gave up early or asked
    // once too often would show.
    if (interruptions++ < 3) {
      errno = EINTR;
      return -1;
    }
    return ::readlink(path, buffer, size);
  };
  PosixSystem interrupted(EnvironmentOf({}), options);
  PosixSystem plain(EnvironmentOf({}));
  // Checked first, since two missing folders would compare equal below and prove nothing.
  ASSERT_TRUE(plain.SourceFolder());
  EXPECT_EQ(interrupted.SourceFolder(), plain.SourceFolder());
  EXPECT_EQ(interruptions, 4);
}

// The real calls, where the `at`th use of the call named `failing` fails with `error` ("read
// after" fails the first read once `at` bytes have been delivered), every call is first
// interrupted `interruptions` times, and reads deliver at most `most` bytes.
class ScriptedCalls {
 public:
  // Uses are counted from 1. An empty name matches no call, so nothing fails and the object merely
  // interrupts, shortens reads and counts. Without the last argument, reads are as long as the
  // caller asks.
  ScriptedCalls(std::string failing, std::size_t at, int error, int interruptions,
                std::size_t most = SIZE_MAX)
      : failing_(std::move(failing)),
        at_(at),
        error_(error),
        interruptions_(interruptions),
        most_(most) {}

  // The returned functions hold a pointer to this object, so it must outlive them. Each also
  // carries its own copy of a default-made table, which makes the real calls.
  PosixCalls Calls() {
    PosixCalls calls;
    const PosixCalls real;
    calls.Open = [this, real](const char* path, int flags) {
      const int fd = Call("open", [&] { return real.Open(path, flags); });
      // Failed opens are not counted, as they leave nothing to close. The tests can then simply
      // compare the two counters to find a descriptor left open.
      if (fd >= 0) ++opened;
      return fd;
    };
    calls.Fstat = [this, real](int fd, struct stat* info) {
      return Call("fstat", [&] { return real.Fstat(fd, info); });
    };
    calls.Read = [this, real](int fd, void* buffer, std::size_t size) -> ssize_t {
      // Tested before the interruptions and not limited to one use: once enough bytes are out,
      // every further read fails. With the limit set to the file's size, the read that fails is
      // the one that would have reported the end.
      if (failing_ == "read after" && delivered_ >= at_) {
        errno = error_;
        return -1;
      }
      // The caller may get fewer bytes than it asked for, as with a real read, and has to go on
      // until a read gives zero.
      const ssize_t count =
          Call("read", [&] { return real.Read(fd, buffer, std::min(size, most_)); });
      if (count > 0) delivered_ += static_cast<std::size_t>(count);
      return count;
    };
    // Closing is counted but neither interrupted nor failed, so the counter gives the number of
    // times the caller closed something.
    calls.Close = [this, real](int fd) {
      ++closed;
      return real.Close(fd);
    };
    return calls;
  }

  int opened = 0;
  int closed = 0;

 private:
  template <typename Real>
  auto Call(const std::string& name, const Real& real) -> decltype(real()) {
    // The count runs across whichever calls come and starts again after each one let through. With
    // two interruptions, a caller sees EINTR twice and then the real outcome, for every call it
    // makes.
    if (interrupted_ < interruptions_) {
      ++interrupted_;
      errno = EINTR;
      return -1;
    }
    interrupted_ = 0;
    // Only uses that got past the interruptions count, and only those of the named call. Failing
    // the third read with two interruptions each therefore hits the ninth attempt. The failure
    // comes once, so a caller that wrongly tried again would get through and be noticed.
    if (name == failing_ && ++uses_ == at_) {
      errno = error_;
      return -1;
    }
    return real();
  }

  std::string failing_;
  std::size_t at_;
  int error_;
  int interruptions_;
  std::size_t most_;
  std::size_t uses_ = 0;
  std::size_t delivered_ = 0;
  int interrupted_ = 0;
};

// Settings longer than one read, which register a game.
std::string LongSettings() {
  std::string text = "[INSTALL]\r\nIsInstall=1\r\nInstallFold=/games/larkvane\r\n";
  // The entries that matter stand at the front and the filler follows. A reader that kept the part
  // it got before a failure would still find the game registered, which is how the tests tell
  // partial content from none.
  for (int line = 0; text.size() < 300000; ++line) text += "Note" + std::to_string(line) + "=x\r\n";
  return text;
}

TEST(PosixSettingsTest, AnythingButAReadableRegularFileReadsAsEmpty) {
  test::TempDir dir;
  const std::string settings = LongSettings();
  test::WriteBytes(dir / "file.ini", settings);
  test::WriteBytes(dir / "empty.ini", "");
  dir.MakeFolder("folder.ini");
  ASSERT_EQ(::symlink("/", (dir / "root.ini").c_str()), 0);
  // This device never runs out of bytes, so a reader that did not check the file type first would
  // not come to an end.
  ASSERT_EQ(::symlink("/dev/zero", (dir / "zero.ini").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "file.ini").c_str(), (dir / "link.ini").c_str()), 0);
  ASSERT_EQ(::symlink("/nowhere", (dir / "dangling.ini").c_str()), 0);
  // Nobody writes to it: a blocking open would never return.
  ASSERT_EQ(::mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
  const std::pair<const char*, std::string> cases[] = {
      {"file.ini", settings}, {"link.ini", settings}, {"empty.ini", ""},
      {"folder.ini", ""},     {"root.ini", ""},       {"zero.ini", ""},
      {"fifo.ini", ""},       {"dangling.ini", ""},   {"missing.ini", ""},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    // Nothing is scripted to fail here; the object is used for its counters alone. Files that
    // cannot be opened leave both at zero.
    ScriptedCalls calls("", 0, 0, 0);
    EXPECT_EQ(ReadSettingsFile(dir / name, calls.Calls()), expected);
    EXPECT_EQ(calls.closed, calls.opened);
    PosixSettings reader;
    // An empty file holds no entry, so it gives the fallback just like a folder or a missing file.
    EXPECT_EQ(reader.ReadInt("INSTALL", "IsInstall", -1, dir / name), expected.empty() ? -1 : 1);
    EXPECT_EQ(reader.ReadString("INSTALL", "InstallFold", "none", 260, dir / name),
              expected.empty() ? "none" : "/games/larkvane");
  }
}

TEST(PosixSettingsTest, AFailedCallReadsAsEmptyAndAnInterruptedOneIsRepeated) {
  test::TempDir dir;
  const std::string settings = LongSettings();
  test::WriteBytes(dir / "settings.ini", settings);
  struct Case {
    const char* failing;
    std::size_t at;
    int error;
    int interruptions;
    std::size_t most;
    bool read_whole;
  };
  // A failure anywhere discards everything, even when each byte had already arrived and only the
  // end was still to be seen. In the row that stops after 100000 bytes, reads of at most 4093
  // bytes mean at least 25 of them succeed first. The last four rows have no failure, just
  // interruptions or short reads, and must give the whole text.
  const Case cases[] = {
      {"open", 1, EACCES, 0, SIZE_MAX, false},
      {"open", 1, EIO, 0, SIZE_MAX, false},
      {"fstat", 1, EIO, 0, SIZE_MAX, false},
      {"read", 1, EIO, 0, SIZE_MAX, false},
      {"read", 1, EACCES, 0, SIZE_MAX, false},
      {"read", 1, ENOSPC, 0, SIZE_MAX, false},
      {"read", 3, EIO, 0, SIZE_MAX, false},
      {"read", 3, EIO, 2, SIZE_MAX, false},
      {"read after", 100000, EIO, 0, 4093, false},
      {"read after", settings.size(), EIO, 0, SIZE_MAX, false},  // where the end would show
      {"read after", settings.size(), EIO, 1, 4093, false},
      {"", 0, 0, 1, SIZE_MAX, true},
      {"", 0, 0, 3, SIZE_MAX, true},
      {"", 0, 0, 0, 7, true},
      {"", 0, 0, 1, 4093, true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(::testing::Message()
                 << row.failing << " #" << row.at << " errno " << row.error << ", "
                 << row.interruptions << " interruptions, reads of " << row.most);
    ScriptedCalls calls(row.failing, row.at, row.error, row.interruptions, row.most);
    EXPECT_EQ(ReadSettingsFile(dir / "settings.ini", calls.Calls()),
              row.read_whole ? settings : std::string());
    EXPECT_EQ(calls.closed, calls.opened);
    // A fresh set of calls, because the first one has used up its counted failure and the bytes it
    // had to deliver.
    ScriptedCalls again(row.failing, row.at, row.error, row.interruptions, row.most);
    PosixSettings reader(again.Calls());
    EXPECT_EQ(reader.ReadInt("INSTALL", "IsInstall", -1, dir / "settings.ini"),
              row.read_whole ? 1 : -1);
  }
}

TEST(PosixSystemTest, SourceFolderHoldsTheRunningProgram) {
  PosixSystem system([](const char*) -> const char* { return nullptr; });
  const std::optional<std::string> folder = system.SourceFolder();
  ASSERT_TRUE(folder);
  // readlink does not end its result with a NUL. Zeroing the buffer and offering one byte less
  // than its size makes the content a proper string.
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // Rebuilding the path from the folder and the remainder shows that the folder is its beginning.
  // The next check finds no further slash, so it is the folder directly around the program and not
  // one higher up.
  EXPECT_EQ(*folder + "/" + std::string(self).substr(folder->size() + 1), self);
  EXPECT_EQ(std::string(self).find('/', folder->size() + 1), std::string::npos);
}

TEST(PosixFilesTest, CreateNeverWritesThroughWhatStandsAtTheName) {
  test::TempDir dir;
  PosixFiles files;
  test::WriteBytes(dir / "outside", "keep");
  // An existing link at the temporary name would send a plain open-and-truncate to the file
  // outside. Creating must put a new file in place of the link, and equally in place of an old
  // temporary file.
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "link.tmp").c_str()), 0);
  test::WriteBytes(dir / "stale.tmp", "left by an earlier run");
  for (const char* name : {"link.tmp", "stale.tmp"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<OutputFile> file = files.Create(dir / name, dir / "none").Take();
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->Write("new", 3));
    EXPECT_TRUE(file->Close());
    EXPECT_EQ(test::ReadBytes(dir / name), "new");
  }
  EXPECT_EQ(test::ReadBytes(dir / "outside"), "keep");
  struct stat info {};
  // Asks about the name itself. A call that follows links would report a regular file even if the
  // link were still there.
  ASSERT_EQ(::lstat((dir / "link.tmp").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
}

TEST(PosixFilesTest, WritesOfEverySizeArriveInOrder) {
  test::TempDir dir;
  PosixFiles files;
  // Lines, a piece that fills a block exactly, pieces across a block's end, a large chunk.
  std::string expected;
  std::unique_ptr<OutputFile> file = files.Create(dir / "out", dir / "none").Take();
  ASSERT_NE(file, nullptr);
  // The empty write in the list must succeed and add nothing, and the pieces on either side of it
  // must still join up.
  const std::size_t sizes[] = {13, 1 << 20, 7, (1 << 20) - 10, 20, 3 << 20, 1, 0, 99};
  char next = 'a';
  for (std::size_t size : sizes) {
    const std::string piece(size, next);
    // Each piece has its own letter, so a piece lost, repeated or out of order changes the
    // comparison. Nine pieces use "a" to "i" and do not reach the wrap.
    next = next == 'z' ? 'a' : static_cast<char>(next + 1);
    EXPECT_TRUE(file->Write(piece.data(), piece.size()));
    expected += piece;
  }
  EXPECT_TRUE(file->Flush());
  EXPECT_TRUE(file->Close());
  EXPECT_EQ(test::ReadBytes(dir / "out"), expected);

  // Closing without a flush still writes what was gathered.
  file = files.Create(dir / "short", dir / "none").Take();
  EXPECT_TRUE(file->Write("abc", 3));
  file.reset();
  EXPECT_EQ(test::ReadBytes(dir / "short"), "abc");
}

// Names in one folder match regardless of ASCII case, as the lookup finds them; the second
// byte of a double-byte character is compared as it is.
TEST(PosixFilesTest, SameFileIsTheSameFolderAndNameRegardlessOfCase) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Only the last part of the path is matched without regard to case; "/g" and "/G" are different
  // folders. In the double-byte rows, 0x61 and 0x41 are "a" and "A" as single bytes, so folding
  // byte by byte would wrongly call the two names equal.
  const Case cases[] = {
      {"/g/data.pac", "/g/data.pac", true},
      {"/g/data.pac", "/g/DATA.PAC", true},
      {"/g/data.pac", "/g/Data.pac", true},
      {"/g/data.pac", "/g/data.pac2", false},
      {"/g/data.pac", "/G/data.pac", false},
      {"/g/data.pac", "/h/data.pac", false},
      {"/g/x/data.pac", "/g/data.pac", false},
      {"data.pac", "DATA.PAC", true},
      {"data.pac", "/data.pac", false},
      // "\x82\x61" is a full-width letter; its second byte is no ASCII "a".
      {"/g/\x82\x61.pac", "/g/\x82\x41.pac", false},
      {"/g/\x82\x61.pac", "/g/\x82\x61.PAC", true},
  };
  PosixFiles files;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(files.SameFile(c.a, c.b), c.same);
    // Asked the other way round as well, since the answer must not depend on the order.
    EXPECT_EQ(files.SameFile(c.b, c.a), c.same);
  }
}

// The search upwards for an existing folder ends at the root, which is one. Relative and
// missing folders are the contract's (tests/contract/disk_contract_test.cpp).
TEST(PosixDiskTest, FreeSpaceIsToldForTheRoot) {
  PosixDisk disk;
  // Checks that there is an answer, not how much, which depends on the machine.
  EXPECT_TRUE(disk.FreeBytes("/"));
}

// The one mapping of errno: busy only for what another holder causes for now.
TEST(PosixFailureTest, EachErrnoHasItsKind) {
  const std::pair<int, FailureKind> cases[] = {
      {EWOULDBLOCK, FailureKind::Busy}, {EBUSY, FailureKind::Busy},
      {ETXTBSY, FailureKind::Busy},     {EACCES, FailureKind::Denied},
      {EPERM, FailureKind::Denied},     {EISDIR, FailureKind::Denied},
      {EROFS, FailureKind::Denied},     {ENOENT, FailureKind::Missing},
      {ENOTDIR, FailureKind::Missing},  {ENOSPC, FailureKind::NoSpace},
      {EDQUOT, FailureKind::NoSpace},   {EIO, FailureKind::Other},
  };
  for (const auto& [error, kind] : cases) {
    SCOPED_TRACE(error);
    EXPECT_EQ(PosixFailure(error).kind, kind);
    // The number is kept beside the kind because several share one: EACCES and EROFS are both
    // Denied, and the debug line prints the code that tells them apart.
    EXPECT_EQ(PosixFailure(error).code, error);
  }
}

// Runs one notice through the console with the given input, and gives what it printed.
std::pair<Answer, std::string> Console(NoticeKind kind, const std::string& input) {
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::fputs(input.c_str(), in);
  // Besides going back to the start, this is the repositioning that C requires between writing to
  // a stream and reading from it.
  std::rewind(in);
  ConsoleUi ui(in, out);
  const Answer result = ui.ShowNotice(kind, test::Cp932("タイトル"), test::Cp932("本文\nです"));
  std::rewind(out);
  std::string printed;
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out))
    printed.push_back(static_cast<char>(c));
  std::fclose(in);
  std::fclose(out);
  return {result, printed};
}

TEST(ConsoleUiTest, NoticesPrintTitleInBracketsThenTextInUtf8) {
  // The input is empty, yet the answer is Ok: a warning asks nothing, so the end of the input does
  // not turn it into a No.
  const auto [result, printed] = Console(NoticeKind::Warning, "");
  EXPECT_EQ(result, Answer::Ok);
  EXPECT_EQ(printed, u8"[タイトル]\n本文\nです\n");
}

TEST(ConsoleUiTest, QuestionsReadOneLine) {
  // Yes takes a whole line of "y" or "yes" in any case, with or without its line break. Extra
  // words or a leading blank make it No, as do an empty line and the end of the input. In the last
  // row the "y" stands on a second line, which this question must not reach.
  const std::pair<const char*, Answer> cases[] = {
      {"y\n", Answer::Yes},    {"YES\n", Answer::Yes},       {"Yes\r\n", Answer::Yes},
      {"yes", Answer::Yes},    {"n\n", Answer::No},          {"\n", Answer::No},
      {"", Answer::No},        {"yes please\n", Answer::No}, {" y\n", Answer::No},
      {"no\ny\n", Answer::No},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(Console(NoticeKind::Question, input).first, expected);
    EXPECT_EQ(Console(NoticeKind::YesNo, input).first, expected);
  }
}

// Reads what a stream holds from its start.
std::string Contents(std::FILE* file) {
  std::rewind(file);
  std::string text;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
    text.push_back(static_cast<char>(c));
  return text;
}

TEST(ConsoleUiTest, DialogShowsItsTextsAndExecutesOnlyOnYes) {
  const std::pair<const char*, bool> cases[] = {
      {"y\n", true}, {"yes\n", true}, {"n\n", false}, {"", false}, {"\n", false}};
  for (const auto& [input, executes] : cases) {
    SCOPED_TRACE(input);
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::fputs(input, in);
    std::rewind(in);
    ConsoleUi ui(in, out);
    bool executed = false;
    // The folder is the file system's bytes, printed as they are.
    ui.ShowPatchDialog({test::Cp932("更新処理"),
                        test::Cp932("下記のインストール先に更新処理を行います。"), "/games/ルナ"},
                       [&] { executed = true; });
    EXPECT_EQ(executed, executes);
    // Searching backwards from position 0 can match only at the very start, so this checks how the
    // output begins and leaves the prompt after it open.
    EXPECT_EQ(Contents(out).rfind(
                  u8"[更新処理]\n下記のインストール先に更新処理を行います。\n  /games/ルナ\n", 0),
              0u);
    std::fclose(in);
    std::fclose(out);
  }
}

TEST(ConsoleUiTest, ProgressLineShowsShareRateAndTimeLeft) {
  constexpr std::uint64_t kMiB = 1 << 20;
  struct Case {
    std::uint64_t copied;
    std::uint64_t total;
    double rate;
    const char* line;
  };
  // A rate of 0 means not yet known. Shares are rounded down and times up, so a pack one byte
  // short shows 99% and 0:01, not a finished look. A total of 0 counts as complete. In the 1 GiB
  // row, 1073740800 bytes are left at 1536 a second, which is 699050 seconds or 194:10:50. A
  // complete pack without a rate drops the rate field altogether.
  const Case cases[] = {
      {0, 10 * kMiB, 0, "data.pac  0%  -- B/s  -:-- left"},
      {4 * kMiB, 10 * kMiB, 0, "data.pac  40%  -- B/s  -:-- left"},
      {4 * kMiB, 10 * kMiB, 2.0 * kMiB, "data.pac  40%  2.0 MiB/s  0:03 left"},
      {4 * kMiB, 10 * kMiB, 3.0 * kMiB, "data.pac  40%  3.0 MiB/s  0:02 left"},
      {4 * kMiB, 10 * kMiB, 5.0 * kMiB, "data.pac  40%  5.0 MiB/s  0:02 left"},  // 1.2 s up
      {10 * kMiB - 1, 10 * kMiB, 10.0 * kMiB, "data.pac  99%  10.0 MiB/s  0:01 left"},
      {10 * kMiB, 10 * kMiB, 12.5 * kMiB, "data.pac  100%  12.5 MiB/s  0:00 left"},
      {10 * kMiB, 10 * kMiB, 0, "data.pac  100%  0:00 left"},
      {0, 0, 0, "data.pac  100%  0:00 left"},
      {1, 3, 500, "data.pac  33%  500.0 B/s  0:01 left"},
      {1024, 1 << 30, 1536, "data.pac  0%  1.5 KiB/s  194:10:50 left"},
      {3ull << 32, 5ull << 32, 2.0 * (1ull << 30), "data.pac  60%  2.0 GiB/s  0:04 left"},
      {kMiB, 61 * kMiB, 1.0 * kMiB, "data.pac  1%  1.0 MiB/s  1:00 left"},
      {kMiB, 3601 * kMiB, 1.0 * kMiB, "data.pac  0%  1.0 MiB/s  1:00:00 left"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(ConsoleUi::ProgressLine("data.pac", row.copied, row.total, row.rate), row.line);
  }
}

TEST(ConsoleUiTest, CopyProgressGoesOnOneLineOnlyWhereAsked) {
  using namespace std::chrono_literals;
  constexpr std::uint64_t kMiB = 1 << 20;
  std::FILE* quiet_out = std::tmpfile();
  ConsoleUi quiet(stdin, quiet_out);
  quiet.CopyProgress("/g/data.pac", 1, 2);
  EXPECT_EQ(Contents(quiet_out), "");
  std::fclose(quiet_out);

  std::FILE* progress = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::chrono::steady_clock::time_point now{};
  ConsoleUi::Options options;
  options.progress = progress;
  // The console reads the time through this, so each step below sets the exact moment of a report
  // and nothing has to sleep.
  options.clock = [&] { return now; };
  ConsoleUi ui(stdin, out, options);
  // The rate counts from the first report on; redraws come at most every 100 ms and always
  // for a complete pack, each over the whole of the line before it.
  const std::tuple<std::chrono::milliseconds, const char*, std::uint64_t, std::uint64_t,
                   const char*>
      steps[] = {
          {0ms, "/g/data.pac", 1 * kMiB, 10 * kMiB, "\rdata.pac  10%  -- B/s  -:-- left"},
          {2000ms, "/g/data.pac", 5 * kMiB, 10 * kMiB, "\rdata.pac  50%  2.0 MiB/s  0:03 left"},
          {50ms, "/g/data.pac", 6 * kMiB, 10 * kMiB, ""},
          {50ms, "/g/data.pac", 7 * kMiB, 10 * kMiB, "\rdata.pac  70%  2.9 MiB/s  0:02 left"},
          {10ms, "/g/data.pac", 10 * kMiB, 10 * kMiB, "\rdata.pac  100%  4.3 MiB/s  0:00 left\n"},
          {500ms, "/g/csv.pac", 3, 3, "\rcsv.pac  100%  0:00 left\n"},
          {500ms, "/g/patch.pac", 512, 8192, "\rpatch.pac  6%  -- B/s  -:-- left"},
          {1000ms, "/g/patch.pac", 8192, 8192, "\rpatch.pac  100%  7.5 KiB/s  0:00 left\n"},
      };
  std::string expected;
  // The second report comes 2 s after the first with 4 MiB more: 2.0 MiB/s, and 5 MiB left take
  // 2.5 s, shown as 0:03. The third is 50 ms after that drawing and is dropped; the fourth reaches
  // 100 ms and is drawn with 6 MiB over 2.1 s. The complete pack is drawn after just 10 ms. A new
  // name starts a new measurement, so csv.pac, complete in its first report, has no rate.
  for (const auto& [after, destination, copied, total, drawn] : steps) {
    SCOPED_TRACE(::testing::Message() << destination << " " << copied);
    now += after;
    ui.CopyProgress(destination, copied, total);
    expected += drawn;
    // The whole stream is compared after each step, so a report that should draw nothing is caught
    // if it adds even one byte.
    EXPECT_EQ(Contents(progress), expected);
  }
  EXPECT_EQ(Contents(out), "");
  std::fclose(progress);
  std::fclose(out);
}

// A pack named in UTF-8 is shown as it is, and a shorter line is blanked to the columns of the
// one before it, not to its bytes; a name that is no UTF-8 is shown escaped.
TEST(ConsoleUiTest, CopyProgressShowsNamesAsUtf8AndBlanksByColumns) {
  using namespace std::chrono_literals;
  constexpr std::uint64_t kMiB = 1 << 20;
  std::FILE* progress = std::tmpfile();
  std::chrono::steady_clock::time_point now{};
  ConsoleUi::Options options;
  options.progress = progress;
  options.clock = [&] { return now; };
  ConsoleUi ui(stdin, stdout, options);
  const std::tuple<std::chrono::milliseconds, const char*, std::uint64_t, const char*> steps[] = {
      {0ms, u8"/g/ソース.pac", 1 * kMiB, u8"\rソース.pac  10%  -- B/s  -:-- left"},
      {100ms, u8"/g/ソース.pac", 3 * kMiB, u8"\rソース.pac  30%  20.0 MiB/s  0:01 left"},
      // One column shorter than the line before: one blank.
      {1900ms, u8"/g/ソース.pac", 4 * kMiB, u8"\rソース.pac  40%  1.5 MiB/s  0:04 left "},
      {0ms, "/g/\x83\x5c.pac", 10 * kMiB, "\r\\x83\\.pac  100%  0:00 left\n"},
  };
  std::string expected;
  // The rate falls from 20.0 to 1.5 MiB/s, which shortens the line by one character and calls for
  // one blank. In the last name, 0x83 cannot begin a UTF-8 character and is shown as the four
  // characters "\x83", while the 0x5C after it is an ordinary backslash and stays.
  for (const auto& [after, destination, copied, drawn] : steps) {
    SCOPED_TRACE(drawn);
    now += after;
    ui.CopyProgress(destination, copied, 10 * kMiB);
    expected += drawn;
    EXPECT_EQ(Contents(progress), expected);
  }
  std::fclose(progress);
}

// Asks `questions` Yes/No questions of a console that reads `input` and echoes its answers;
// gives the answers and what was printed.
std::pair<std::vector<Answer>, std::string> Ask(std::FILE* in, int questions) {
  std::FILE* out = std::tmpfile();
  ConsoleUi::Options options;
  options.echo_answers = true;
  // One console serves all the questions, so what it remembers between them, such as having met
  // the end of its input, is part of what is tested.
  ConsoleUi ui(in, out, options);
  std::vector<Answer> answers;
  for (int i = 0; i < questions; ++i) answers.push_back(ui.ShowNotice(NoticeKind::YesNo, "t", "q"));
  std::string printed = Contents(out);
  std::fclose(out);
  return {answers, printed};
}

std::FILE* InputOf(const std::string& bytes) {
  std::FILE* in = std::tmpfile();
  // Written by length and not as a C string, because some inputs contain NUL bytes that must reach
  // the reader.
  std::fwrite(bytes.data(), 1, bytes.size(), in);
  std::rewind(in);
  return in;
}

TEST(ConsoleUiTest, AnswersKeepAtMostTheirFirst4096Bytes) {
  const std::size_t kMax = ConsoleUi::kMaxAnswerBytes;
  ASSERT_EQ(kMax, 4096u);
  const std::string full(kMax, 'a');
  const std::string prompt = "[t]\nq\n[y/N] ";
  struct Case {
    const char* what;
    std::string input;
    std::vector<Answer> answers;
    std::vector<std::string> echoed;  // one line a question; none at the end of input
  };
  // A line beyond the limit is still read up to its break, so the next question gets its own line
  // and not the leftovers. The kept part alone is judged and echoed: "y" followed by ten megabytes
  // of "x" is a No, echoed as "y" and 4095 times "x". A NUL ends the answer at that point, and
  // nothing after it is read as an answer: "y", NUL, "y" gives Yes and then No.
  const Case cases[] = {
      {"a line that just fits", full + "\ny\n", {Answer::No, Answer::Yes}, {full, "y"}},
      {"a line that just fits, with CR LF",
       full + "\r\ny\n",
       {Answer::No, Answer::Yes},
       {full, "y"}},
      {"one byte too many", full + "b\ny\n", {Answer::No, Answer::Yes}, {full, "y"}},
      {"a CR beyond the kept part is dropped with it",
       full + "b\r\nyes\r\n",
       {Answer::No, Answer::Yes},
       {full, "yes"}},
      {"ten megabytes before the break",
       "y" + std::string(10 << 20, 'x') + "\ny\n",
       {Answer::No, Answer::Yes},
       {"y" + full.substr(1).replace(0, kMax - 1, kMax - 1, 'x'), "y"}},
      {"ten megabytes and then the end",
       std::string(10 << 20, 'x'),
       {Answer::No, Answer::No},
       {std::string(kMax, 'x')}},
      {"a NUL ends the answer and the input",
       std::string("y\0y\n", 4),
       {Answer::Yes, Answer::No},
       {"y"}},
      {"a NUL after a long line",
       full + "b" + std::string("\0y\n", 3),
       {Answer::No, Answer::No},
       {full}},
      {"NULs only", std::string(100000, '\0'), {Answer::No, Answer::No}, {""}},
      {"nothing", "", {Answer::No, Answer::No}, {}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    std::FILE* in = InputOf(row.input);
    const auto [answers, printed] = Ask(in, 2);
    std::fclose(in);
    EXPECT_EQ(answers, row.answers);
    std::string expected;
    // A question that finds the input at its end echoes nothing, not even a line break, so its
    // prompt is followed directly by whatever comes next.
    for (std::size_t i = 0; i < row.answers.size(); ++i) {
      expected += prompt;
      if (i < row.echoed.size()) expected += row.echoed[i] + "\n";
    }
    EXPECT_EQ(printed, expected);
  }
}

// A stream that reads through `read`, as fopencookie calls it.
std::FILE* ScriptedInput(std::function<ssize_t(char*, std::size_t)>* read) {
  // Only reading is supplied; the other entries stay null. The stream keeps the bare pointer it is
  // given, so the caller's function must live until the stream is closed, and closing does not
  // free it.
  cookie_io_functions_t functions{};
  functions.read = [](void* cookie, char* buffer, std::size_t size) -> ssize_t {
    return (*static_cast<std::function<ssize_t(char*, std::size_t)>*>(cookie))(buffer, size);
  };
  return ::fopencookie(read, "r", functions);
}

TEST(ConsoleUiTest, AnEndlessStreamOfNulsIsReadOnlyOnce) {
  std::size_t delivered = 0;
  std::function<ssize_t(char*, std::size_t)> zeros = [&](char* buffer, std::size_t size) {
    // A reader that went on would find an end only after a megabyte.
    if (delivered >= std::size_t{1} << 20) return ssize_t{0};
    std::fill(buffer, buffer + size, '\0');
    delivered += size;
    return static_cast<ssize_t>(size);
  };
  std::FILE* in = ScriptedInput(&zeros);
  ASSERT_NE(in, nullptr);
  const auto [answers, printed] = Ask(in, 3);
  std::fclose(in);
  EXPECT_EQ(answers, (std::vector<Answer>{Answer::No, Answer::No, Answer::No}));
  // The first question meets a NUL at once and echoes an empty answer with its line break. The
  // other two find the input ended, so their prompts follow one another with no break between.
  EXPECT_EQ(printed, "[t]\nq\n[y/N] \n[t]\nq\n[y/N] [t]\nq\n[y/N] ");
  EXPECT_GT(delivered, 0u);
  // The limit covers all three questions together. It leaves room for one filling of a stream
  // buffer but not for a reader that skips through the NULs in search of a line break.
  EXPECT_LE(delivered, std::size_t{64} << 10);
}

TEST(ConsoleUiTest, InterruptedReadsOfAnAnswerAreRepeated) {
  const std::pair<std::string, Answer> cases[] = {
      {"yes\n", Answer::Yes}, {"y\r\n", Answer::Yes}, {"no\n", Answer::No}, {"", Answer::No}};
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    // Every read is interrupted once, and then delivers one byte.
    std::size_t next = 0;
    bool interrupted = false;
    std::function<ssize_t(char*, std::size_t)> read = [&](char* buffer, std::size_t) {
      // Attempts alternate between EINTR and one byte, or the end once the input is used up. The
      // stream stores such a failure as its error state, which the reader has to tell from a true
      // end.
      if (!interrupted) {
        interrupted = true;
        errno = EINTR;
        return ssize_t{-1};
      }
      interrupted = false;
      if (next == input.size()) return ssize_t{0};
      buffer[0] = input[next++];
      return ssize_t{1};
    };
    std::FILE* in = ScriptedInput(&read);
    ASSERT_NE(in, nullptr);
    const auto [answers, printed] = Ask(in, 1);
    std::fclose(in);
    EXPECT_EQ(answers, std::vector<Answer>{expected});
    // Every byte was fetched once, so repeating a read neither lost nor skipped any part of the
    // answer.
    EXPECT_EQ(next, input.size());
  }
}

TEST(ConsoleUiTest, BrowserReadsAFolderAndWarnsOfNamesThatAreNone) {
  test::TempDir dir;
  const std::string folder = dir.MakeFolder("game");
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  // Three answers in a row: a path that does not exist, one that is a plain file by the time it is
  // read, and a real folder. The first two must each bring a warning and another reading; the
  // third ends the loop.
  std::fputs((dir / "missing\n" + dir / "file\n" + folder + "\n").c_str(), in);
  std::rewind(in);
  test::WriteBytes(dir / "file", "");
  std::FILE* debug = std::tmpfile();
  ConsoleUi::Options options;
  options.debug = debug;
  ConsoleUi ui(in, out, options);
  const FolderChoice choice = ui.BrowseForFolder(
      test::Cp932("ルナフェリオ のフォルダーを選択して下さい。"), "larkvane.exe");
  EXPECT_EQ(choice.result, FolderChoice::Result::Chosen);
  EXPECT_EQ(choice.folder, folder);
  const std::string printed = Contents(out);
  const std::string warning = u8"[無効なフォルダー名が入力されました]\n";
  EXPECT_NE(printed.find(warning + dir / "missing\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find(warning + dir / "file\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.rfind(u8"ルナフェリオ のフォルダーを選択して下さい。\n> ", 0), 0u);
  // The program's text converted, the path as the file system's bytes.
  EXPECT_EQ(Contents(debug), u8"選択された\n" + folder + "/larkvane.exe\n");
  std::fclose(debug);
  std::fclose(in);
  std::fclose(out);
}

TEST(ConsoleUiTest, AnswerYesAnswersEveryQuestionWithoutReading) {
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  // The waiting input says No twice, so a console that read it would give different answers. The
  // position checked at the end shows that not a byte was taken.
  std::fputs("n\nn\n", in);
  std::rewind(in);
  ConsoleUi::Options options;
  options.answer_yes = true;
  ConsoleUi ui(in, out, options);
  EXPECT_EQ(ui.ShowNotice(NoticeKind::Question, "t", "q"), Answer::Yes);
  EXPECT_EQ(ui.ShowNotice(NoticeKind::YesNo, "t", "q"), Answer::Yes);
  bool executed = false;
  ui.ShowPatchDialog({"d", "g", "/f"}, [&] { executed = true; });
  EXPECT_TRUE(executed);
  // Notices that ask nothing stay as they are.
  EXPECT_EQ(ui.ShowNotice(NoticeKind::Warning, "t", "w"), Answer::Ok);
  EXPECT_EQ(Contents(out), "[t]\nq\n[y/N] y\n[t]\nq\n[y/N] y\n[d]\ng\n  /f\n" +
                               std::string(u8"実行 / 終了 ") + "[y/N] y\n[t]\nw\n");
  EXPECT_EQ(std::ftell(in), 0);
  std::fclose(in);
  std::fclose(out);
}

// One way of naming the folder beforehand: what is given, whether the console may read one from
// its input, and the outcome of the first call. The second call has no field, since it gives
// NoPath in every row.
struct GivenFolderCase {
  const char* what;
  std::optional<std::string> folder;  // below the test's folder
  bool read_folder;
  FolderChoice::Result first;
  std::string printed;  // with "<dir>" for the test's folder
};

TEST(ConsoleUiTest, BrowserTakesAGivenFolderOnceAndReadsNothing) {
  const GivenFolderCase cases[] = {
      {"a folder", "game", true, FolderChoice::Result::Chosen, "p\n> <dir>/game\n"},
      {"no folder", "missing", true, FolderChoice::Result::NoPath,
       "p\n> <dir>/missing\n[" + std::string(u8"無効なフォルダー名が入力されました") +
           "]\n<dir>/missing\n"},
      {"a folder, and none to read", "game", false, FolderChoice::Result::Chosen,
       "p\n> <dir>/game\n"},
      {"none given, and none to read", std::nullopt, false, FolderChoice::Result::NoPath, ""},
  };
  for (const GivenFolderCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    dir.MakeFolder("game");
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    // The input offers a valid folder, so a console that fell back on reading would give Chosen
    // where NoPath is expected.
    std::fputs((dir / "game\n").c_str(), in);
    std::rewind(in);
    ConsoleUi::Options options;
    if (c.folder) options.folder = dir / *c.folder;
    options.read_folder = c.read_folder;
    ConsoleUi ui(in, out, options);
    const FolderChoice first = ui.BrowseForFolder(test::Cp932("p"), "larkvane.exe");
    EXPECT_EQ(first.result, c.first);
    // Without a choice the folder must be empty, so a caller that looks at the path alone does not
    // pick up the refused one.
    EXPECT_EQ(first.folder, c.first == FolderChoice::Result::Chosen ? dir / "game" : "");
    // Opened again, as after a folder without the game, it gives nothing and asks nothing.
    EXPECT_EQ(ui.BrowseForFolder(test::Cp932("p"), "larkvane.exe").result,
              FolderChoice::Result::NoPath);
    std::string expected = c.printed;
    // The temporary folder differs from run to run, so the marker is replaced by its path at each
    // place it occurs. The output is compared after the second call, which shows that the second
    // call printed nothing.
    for (std::size_t at; (at = expected.find("<dir>")) != std::string::npos;) {
      expected.replace(at, 5, dir.path());
    }
    EXPECT_EQ(Contents(out), expected);
    EXPECT_EQ(std::ftell(in), 0);
    std::fclose(in);
    std::fclose(out);
  }
}

TEST(ConsoleUiTest, BrowserCancelsOnAnEmptyLineOrTheEnd) {
  // An empty line and the end of the input are both the user's refusal, reported as Cancelled.
  // This differs from NoPath, the result when a folder given beforehand is unusable or used up.
  for (const char* input : {"\n", ""}) {
    SCOPED_TRACE(input);
    std::FILE* in = std::tmpfile();
    std::fputs(input, in);
    std::rewind(in);
    std::FILE* out = std::tmpfile();
    ConsoleUi ui(in, out);
    EXPECT_EQ(ui.BrowseForFolder("prompt", "larkvane.exe").result, FolderChoice::Result::Cancelled);
    std::fclose(in);
    std::fclose(out);
  }
}

}  // namespace
}  // namespace update_patch
