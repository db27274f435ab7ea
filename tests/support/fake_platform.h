#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/embedded_resources.h"
#include "platform/posix/openssl_digest.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_settings.h"
#include "support/fake_ui.h"
#include "support/faulty_files.h"

namespace update_patch::testing {

class FakeSystem : public System {
 public:
  std::optional<std::string> per_user;
  std::optional<std::string> all_users;
  std::optional<std::string> source_folder;
  std::vector<int> waits;

  std::optional<std::string> AppDataFolder(AppDataScope scope) override {
    return scope == AppDataScope::PerUser ? per_user : all_users;
  }
  std::optional<std::string> SourceFolder() override { return source_folder; }
  char PathSeparator() const override { return '/'; }
  void Wait(int milliseconds) override { waits.push_back(milliseconds); }
};

// A disk with as much free space as the test says, or none it can tell.
class FakeDisk : public Disk {
 public:
  std::optional<std::uint64_t> free_bytes = std::uint64_t{1} << 40;
  std::vector<std::string> queried;
  // Runs at each query before it is answered, so a test can see where the query comes among
  // the file calls, or change the answer.
  std::function<void(const std::string& folder)> on_query;

  std::optional<std::uint64_t> FreeBytes(const std::string& folder) override {
    queried.push_back(folder);
    if (on_query) on_query(folder);
    return free_bytes;
  }
};

class FakeResources : public Resources {
 public:
  std::map<int, std::string> texts;
  std::optional<std::vector<unsigned char>> pack_list;

  // The program's own texts and pack list.
  static FakeResources Own();

  std::string LoadText(int id) override {
    const auto found = texts.find(id);
    return found == texts.end() ? std::string() : found->second;
  }
  std::optional<ByteView> PackListData() override {
    if (!pack_list) return std::nullopt;
    return ByteView{pack_list->data(), pack_list->size()};
  }
};

inline FakeResources FakeResources::Own() {
  EmbeddedResources own;
  FakeResources resources;
  for (int id = 2001; id <= 2004; ++id) resources.texts[id] = own.LoadText(id);
  const std::optional<ByteView> list = own.PackListData();
  resources.pack_list.emplace(list->data, list->data + list->size);
  return resources;
}

// Real files, settings and digest behind the fault-injecting wrappers, with a scripted user and
// a system whose folders the test chooses.
struct FakePlatform {
  FakeUi ui;
  PosixFiles real_files;
  FaultyFiles files{real_files};
  FakeDisk disk;
  PosixSettings settings;
  OpenSslDigestProvider real_digest;
  FaultyDigest digest{real_digest};
  FakeSystem system;
  FakeResources resources = FakeResources::Own();

  Platform platform() { return Platform{ui, files, disk, settings, digest, system, resources}; }
};

}  // namespace update_patch::testing
