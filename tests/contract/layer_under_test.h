// One contract for every implementation of the seam's files, disk, system and digest: the suites in
// this folder run against whichever layer the test program links, through an adapter that
// makes the layer and says what its platform is like.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/digest.h"
#include "platform/disk.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "platform/system.h"
#include "support/fake_call.h"
#include "support/temp_dir.h"

namespace update_patch::contract {

// What the platform under a layer is like, where the contract allows the two to differ.
struct LayerNature {
  const char* name;
  char separator;
  // Whether a file that another program holds open without sharing keeps this one from
  // replacing it (Windows); Linux has no such hold.
  bool holds_keep_writers_out;
  // A path that names no disk, for the free space.
  const char* relative_folder;
};

// Another program's hold on a file, let go when destroyed.
class Hold {
 public:
  virtual ~Hold() = default;
};

// A fake of one call of the table, as a hold that ends when it is let go.
template <auto kEntry>
class Fault : public Hold, public test::FakeCall<kEntry> {
 public:
  using test::FakeCall<kEntry>::FakeCall;
};

class LayerUnderTest {
 public:
  virtual ~LayerUnderTest() = default;

  virtual const LayerNature& nature() const = 0;
  virtual Files& files() = 0;
  virtual Disk& disk() = 0;
  virtual System& system() = 0;
  virtual DigestProvider& digest() = 0;
  virtual Settings& settings() = 0;

  // A fresh folder of this process for one case, removed with its contents afterwards.
  const std::string& folder() const { return dir_.path(); }
  std::string Path(const std::string& name) const { return folder() + nature().separator + name; }
  virtual void MakeFolder(const std::string& path) = 0;
  void WriteFile(const std::string& path, const std::string& bytes) {
    test::WriteBytes(path, bytes);
  }
  // The whole file; nothing when there is no file.
  std::optional<std::string> ReadFile(const std::string& path) {
    if (!test::PathExists(path) || test::IsFolder(path)) return std::nullopt;
    return test::ReadBytes(path);
  }
  // A file of `offset` bytes of zeros that take no room on the disk, then `tail`.
  virtual void MakeSparse(const std::string& path, std::uint64_t offset,
                          const std::string& tail) = 0;
  // Read-only as the platform counts it: the attribute on Windows, no write permission on
  // Linux.
  virtual void MakeReadOnly(const std::string& path) = 0;
  // Holds the file open as another program that shares nothing; null where holds keep no
  // writer out.
  virtual std::unique_ptr<Hold> HoldExclusively(const std::string& path) = 0;
  // Until it is let go, every write of the layer's files fails as the platform fails one on a
  // full disk: one entry of the layer's table of calls put in the place of the real one.
  virtual std::unique_ptr<Hold> FillTheDisk() = 0;

 private:
  test::TempDir dir_;
};

// Made by the adapter the test program links (posix_layer.cpp or win32_layer.cpp).
std::unique_ptr<LayerUnderTest> MakeLayerUnderTest();

}  // namespace update_patch::contract
