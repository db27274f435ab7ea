// The Linux layer's reading of the settings file: whatever stands at its name, and every call
// of the read failing or interrupted.
#include "platform/posix/posix_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "support/fake_call.h"
#include "support/temp_dir.h"

namespace update_patch {
namespace {

// The real calls, where the `at`th use of the call named `failing` fails with `error` ("read
// after" fails the first read once `at` bytes have been delivered), every call is first
// interrupted `interruptions` times, and reads deliver at most `most` bytes.
class ScriptedCalls {
 public:
  ScriptedCalls(std::string failing, std::size_t at, int error, int interruptions,
                std::size_t most = SIZE_MAX)
      : failing_(std::move(failing)),
        at_(at),
        error_(error),
        interruptions_(interruptions),
        most_(most) {}

  PosixCalls calls;

  int opened = 0;
  int closed = 0;

 private:
  template <typename Real>
  auto Call(const std::string& name, const Real& real) -> decltype(real()) {
    if (interrupted_ < interruptions_) {
      ++interrupted_;
      errno = EINTR;
      return -1;
    }
    interrupted_ = 0;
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
  test::FakeCall<&PosixCalls::Open> open_{
      calls, [this](const char* path, int flags) {
        const int fd = Call("open", [&] { return open_.Replaced(path, flags); });
        if (fd >= 0) ++opened;
        return fd;
      }};
  test::FakeCall<&PosixCalls::Fstat> fstat_{
      calls, [this](int fd, struct stat* info) {
        return Call("fstat", [&] { return fstat_.Replaced(fd, info); });
      }};
  test::FakeCall<&PosixCalls::Read> read_{
      calls, [this](int fd, void* buffer, std::size_t size) -> ssize_t {
        if (failing_ == "read after" && delivered_ >= at_) {
          errno = error_;
          return -1;
        }
        const ssize_t count =
            Call("read", [&] { return read_.Replaced(fd, buffer, std::min(size, most_)); });
        if (count > 0) delivered_ += static_cast<std::size_t>(count);
        return count;
      }};
  test::FakeCall<&PosixCalls::Close> close_{calls, [this](int fd) {
                                              ++closed;
                                              return close_.Replaced(fd);
                                            }};
};

// Settings longer than one read, which register a game.
std::string LongSettings() {
  std::string text = "[INSTALL]\r\nIsInstall=1\r\nInstallFold=/games/larkvane\r\n";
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
    ScriptedCalls calls("", 0, 0, 0);
    EXPECT_EQ(ReadSettingsFile(dir / name, calls.calls), expected);
    EXPECT_EQ(calls.closed, calls.opened);
    PosixSettings reader;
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
    EXPECT_EQ(ReadSettingsFile(dir / "settings.ini", calls.calls),
              row.read_whole ? settings : std::string());
    EXPECT_EQ(calls.closed, calls.opened);
    ScriptedCalls again(row.failing, row.at, row.error, row.interruptions, row.most);
    PosixSettings reader(again.calls);
    EXPECT_EQ(reader.ReadInt("INSTALL", "IsInstall", -1, dir / "settings.ini"),
              row.read_whole ? 1 : -1);
  }
}

}  // namespace
}  // namespace update_patch
