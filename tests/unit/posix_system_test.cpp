// The Linux layer's system: the XDG search for the settings, the program's folder and the
// waits, on fake calls where the answer must not depend on the machine.
#include "platform/posix/posix_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/fake_call.h"
#include "support/temp_dir.h"

namespace update_patch {
namespace {

using Variables = std::map<std::string, std::string>;

const char* Lookup(const Variables& variables, const char* name) {
  const auto found = variables.find(name);
  return found == variables.end() ? nullptr : found->second.c_str();
}

// An environment of the given variables only.
Environment EnvironmentOf(const Variables& variables) {
  return [variables](const char* name) { return Lookup(variables, name); };
}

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
  Variables environment{{"XDG_CONFIG_HOME", dir.path()}};
  PosixSystem system([&](const char* name) { return Lookup(environment, name); });
  EXPECT_EQ(system.AppDataFolder(AppDataScope::PerUser), dir.path());
  environment["XDG_CONFIG_HOME"] = dir / "missing";
  EXPECT_EQ(system.AppDataFolder(AppDataScope::PerUser), std::nullopt);
  environment.erase("XDG_CONFIG_HOME");
  environment["HOME"] = dir.path();
  EXPECT_EQ(system.AppDataFolder(AppDataScope::PerUser), std::nullopt);
  dir.MakeFolder(".config");
  EXPECT_EQ(system.AppDataFolder(AppDataScope::PerUser), dir / ".config");
}

TEST(SystemConfigFoldersTest, KeepsAbsoluteEntriesInOrder) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {nullptr, {"/etc/xdg"}}, {"", {"/etc/xdg"}}, {"/a", {"/a"}},   {"/a:/b/c", {"/a", "/b/c"}},
      {"relative:/b", {"/b"}}, {"::/a::", {"/a"}}, {"relative", {}}, {":", {}},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value == nullptr ? "(unset)" : value);
    EXPECT_EQ(SystemConfigFolders(value), expected);
  }
}

// A file tree that exists only in the calls: `folders` and `files` by their full paths. With
// `interrupt`, every look-up is interrupted once before it answers.
class FakeTree {
 public:
  FakeTree(std::set<std::string> folders, std::set<std::string> files, bool interrupt)
      : folders_(std::move(folders)), files_(std::move(files)), interrupt_(interrupt) {}

  PosixCalls calls;

 private:
  int LookUp(const char* path, struct stat* info) {
    if (interrupt_ && !interrupted_) {
      interrupted_ = true;
      errno = EINTR;
      return -1;
    }
    interrupted_ = false;
    *info = {};
    if (folders_.count(path) != 0) {
      info->st_mode = S_IFDIR | 0755;
    } else if (files_.count(path) != 0) {
      info->st_mode = S_IFREG | 0644;
    } else {
      errno = ENOENT;
      return -1;
    }
    return 0;
  }

  const std::set<std::string> folders_;
  const std::set<std::string> files_;
  const bool interrupt_;
  bool interrupted_ = false;
  test::FakeCall<&PosixCalls::Stat> stat_{
      calls, [this](const char* path, struct stat* info) { return LookUp(path, info); }};
  test::FakeCall<&PosixCalls::Lstat> lstat_{
      calls, [this](const char* path, struct stat* info) { return LookUp(path, info); }};
};

TEST(PosixSystemTest, SettingsAreSearchedForInTheXdgOrder) {
  const std::string kFile = "Quenlith/larkvane.ini";
  struct Case {
    const char* what;
    Variables environment;
    std::set<std::string> folders;  // folders that exist
    std::set<std::string> holding;  // folders that hold the settings file
    std::optional<std::string> per_user;
    std::optional<std::string> all_users;
  };
  const std::set<std::string> all = {"/c", "/h/.config", "/d1", "/d2", "/etc/xdg"};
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
    for (const bool interrupt : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (interrupt ? ", every look-up interrupted" : ""));
      std::set<std::string> files;
      for (const std::string& folder : row.holding) files.insert(folder + "/" + kFile);
      PosixSystemOptions options;
      options.settings_file = kFile;
      FakeTree tree(row.folders, files, interrupt);
      PosixSystem system(EnvironmentOf(row.environment), options, tree.calls);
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
  test::WriteBytes(second + "/larkvane.ini", "");
  PosixSystemOptions options;
  options.settings_file = "Quenlith/larkvane.ini";
  PosixSystem system(EnvironmentOf({{"XDG_CONFIG_HOME", user},
                                    {"XDG_CONFIG_DIRS", dir / "first" + ":" + dir / "second"}}),
                     options);
  EXPECT_EQ(system.AppDataFolder(AppDataScope::PerUser), dir / "second");
  // A folder at the name counts as the file, as the program's own check counts it.
  dir.MakeFolder("first/Quenlith/larkvane.ini");
  EXPECT_EQ(system.AppDataFolder(AppDataScope::PerUser), dir / "first");
  test::WriteBytes(user + "/larkvane.ini", "");
  EXPECT_EQ(system.AppDataFolder(AppDataScope::PerUser), dir / "first");
  dir.MakeFolder("user/Quenlith");
  ASSERT_EQ(::symlink("/nowhere", (user + "/Quenlith/larkvane.ini").c_str()), 0);
  EXPECT_EQ(system.AppDataFolder(AppDataScope::PerUser), user);
}

TEST(PosixSystemTest, WaitSleepsOnForTheTimeLeftAfterAnInterruption) {
  struct Case {
    int milliseconds;
    int interruptions;
    std::vector<long> asked;  // nanoseconds asked of each sleep
  };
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
    PosixCalls calls;
    // Each interrupted sleep has slept 100 ms of what it was asked.
    const test::FakeCall<&PosixCalls::Nanosleep> sleep(
        calls, [&](const timespec* wanted, timespec* left) {
          asked.push_back(wanted->tv_sec * 1000000000L + wanted->tv_nsec);
          if (static_cast<int>(asked.size()) > row.interruptions) return 0;
          const long rest = asked.back() - 100000000L;
          *left = {rest / 1000000000L, rest % 1000000000L};
          errno = EINTR;
          return -1;
        });
    PosixSystem system(EnvironmentOf({}), {}, calls);
    system.Wait(row.milliseconds);
    EXPECT_EQ(asked, row.asked);
  }
}

TEST(PosixSystemTest, SourceFolderSurvivesInterruptions) {
  int interruptions = 0;
  PosixCalls calls;
  const test::FakeCall<&PosixCalls::Readlink> readlink(
      calls, [&](const char* path, char* buffer, std::size_t size) -> ssize_t {
        if (interruptions++ < 3) {
          errno = EINTR;
          return -1;
        }
        return ::readlink(path, buffer, size);
      });
  PosixSystem interrupted(EnvironmentOf({}), {}, calls);
  PosixSystem plain(EnvironmentOf({}));
  ASSERT_TRUE(plain.SourceFolder());
  EXPECT_EQ(interrupted.SourceFolder(), plain.SourceFolder());
  EXPECT_EQ(interruptions, 4);
}

TEST(PosixSystemTest, SourceFolderHoldsTheRunningProgram) {
  PosixSystem system([](const char*) -> const char* { return nullptr; });
  const std::optional<std::string> folder = system.SourceFolder();
  ASSERT_TRUE(folder);
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  EXPECT_EQ(*folder + "/" + std::string(self).substr(folder->size() + 1), self);
  EXPECT_EQ(std::string(self).find('/', folder->size() + 1), std::string::npos);
}

}  // namespace
}  // namespace update_patch
