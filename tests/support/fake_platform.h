// The native tests' platform: real Linux files, settings and digest behind the wrappers that
// fail calls on purpose, a scripted user, and a system whose folders the test chooses.
#pragma once

#include "platform/platform.h"
#include "platform/posix/embedded_resources.h"
#include "platform/posix/openssl_digest.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_settings.h"
#include "support/faulty_files.h"
#include "support/gtest_report.h"
#include "support/stand_ins.h"

namespace update_patch::test {

// The program's own texts and pack list, as the console program embeds them.
inline StandInResources OwnResources() {
  EmbeddedResources own;
  StandInResources resources;
  for (int id = 2001; id <= 2004; ++id) resources.texts[id] = own.LoadText(id);
  const std::optional<ByteView> list = own.PackListData();
  resources.pack_list.emplace(list->data, list->data + list->size);
  return resources;
}

// Real files, settings and digest behind the fault-injecting wrappers, with a scripted user and
// a system whose folders the test chooses.
struct FakePlatform {
  StandInUi ui{FailTest};
  PosixFiles real_files;
  FaultyFiles files{real_files};
  StandInDisk disk;
  PosixSettings settings;
  OpenSslDigestProvider real_digest;
  FaultyDigest digest{real_digest};
  StandInSystem system;
  StandInResources resources = OwnResources();

  Platform platform() { return Platform{ui, files, disk, settings, digest, system, resources}; }
};

}  // namespace update_patch::test
