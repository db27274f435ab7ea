// One file's digest through the steps' own job, both halves on the calling thread.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "packs/compare_packs.h"

namespace update_patch::test {

inline bool DigestFile(Files& files, DigestProvider& provider, const std::string& path,
                       std::vector<unsigned char>& digest) {
  FileDigestJob job(files, provider, path, digest);
  const std::atomic<bool> never{false};
  return job.Start() && job.Finish(never);
}

}  // namespace update_patch::test
