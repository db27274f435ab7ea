#pragma once

#include "platform/digest.h"

namespace update_patch {

// SHA-1 and SHA-256 from OpenSSL's libcrypto.
class OpenSslDigestProvider : public DigestProvider {
 public:
  std::unique_ptr<Hash> CreateSha1() override;
  // On a thread of its own, or on the caller's when no thread can be started.
  std::unique_ptr<Hash> CreateSha256Beside() override;
  // On the caller's thread: Add hashes before it returns.
  std::unique_ptr<Hash> CreateSha256();
  // Both copies at once, one thread each.
  bool DigestBoth(DigestJob& first, DigestJob& second) override;
};

}  // namespace update_patch
