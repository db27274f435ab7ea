// Stand-ins for the system, the disk and the resources, for the native and the Windows layer
// tests alike: none of them depends on a platform layer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace update_patch::testing {

class FakeSystem : public System {
 public:
  std::optional<std::string> per_user;
  std::optional<std::string> all_users;
  std::optional<std::string> source_folder;
  std::vector<int> waits;
  // Runs at each wait, after it is recorded, so a test can change the world meanwhile.
  std::function<void(int milliseconds)> on_wait;

  std::optional<std::string> AppDataFolder(AppDataScope scope) override {
    return scope == AppDataScope::PerUser ? per_user : all_users;
  }
  std::optional<std::string> SourceFolder() override { return source_folder; }
  char PathSeparator() const override { return '/'; }
  void Wait(int milliseconds) override {
    waits.push_back(milliseconds);
    if (on_wait) on_wait(milliseconds);
  }
};

// A disk with as much free space as the test says, or none it can tell.
class FakeDisk : public Disk {
 public:
  std::optional<std::uint64_t> free_bytes = std::uint64_t{1} << 40;
  std::vector<std::string> queried;
  // Runs at each query before it is answered, so a test can see where the query comes among
  // the file calls, or change the answer.
  std::function<void(const std::string& folder)> on_query;

  Result<std::uint64_t> FreeBytes(const std::string& folder) override {
    queried.push_back(folder);
    if (on_query) on_query(folder);
    if (!free_bytes) return Failure{FailureKind::Other, 0};
    return *free_bytes;
  }
};

class FakeResources : public Resources {
 public:
  std::map<int, std::string> texts;
  std::optional<std::vector<unsigned char>> pack_list;

  std::string LoadText(int id) override {
    const auto found = texts.find(id);
    return found == texts.end() ? std::string() : found->second;
  }
  std::optional<ByteView> PackListData() override {
    if (!pack_list) return std::nullopt;
    return ByteView{pack_list->data(), pack_list->size()};
  }
};

}  // namespace update_patch::testing
