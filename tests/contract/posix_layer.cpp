// The contract's adapter for the Linux layer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "contract/layer_under_test.h"
#include "platform/posix/openssl_digest.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_settings.h"
#include "platform/posix/posix_system.h"

namespace update_patch::contract {

namespace {

class PosixLayer : public LayerUnderTest {
 public:
  PosixLayer() : system_([](const char*) -> const char* { return nullptr; }) {}

  const LayerNature& nature() const override {
    static const LayerNature nature{"posix", '/', false, "game"};
    return nature;
  }
  Files& files() override { return files_; }
  Disk& disk() override { return disk_; }
  System& system() override { return system_; }
  DigestProvider& digest() override { return digest_; }
  Settings& settings() override { return settings_; }

  void MakeFolder(const std::string& path) override {
    EXPECT_EQ(::mkdir(path.c_str(), 0777), 0) << path;
  }
  void MakeSparse(const std::string& path, std::uint64_t offset, const std::string& tail) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(tail.size()));
    EXPECT_EQ(::close(fd), 0);
  }
  void MakeReadOnly(const std::string& path) override {
    EXPECT_EQ(::chmod(path.c_str(), 0444), 0) << path;
  }
  std::unique_ptr<Hold> HoldExclusively(const std::string&) override { return nullptr; }
  std::unique_ptr<Hold> FillTheDisk() override {
    return std::make_unique<Fault<&PosixCalls::Write>>(
        calls_, [](int, const void*, std::size_t) -> ssize_t {
          errno = ENOSPC;
          return -1;
        });
  }

 private:
  PosixCalls calls_;
  PosixFiles files_{calls_};
  PosixDisk disk_{calls_};
  PosixSystem system_;
  OpenSslDigestProvider digest_;
  PosixSettings settings_{calls_};
};

}  // namespace

std::unique_ptr<LayerUnderTest> MakeLayerUnderTest() { return std::make_unique<PosixLayer>(); }

}  // namespace update_patch::contract
