// The fixture the contract's suites share: a fresh layer and folder per case.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "contract/layer_under_test.h"
#include "support/results.h"

namespace update_patch {
namespace contract {

// What a call is expected to end with: ok, or a failure of one kind.
struct Expect {
  bool ok;
  FailureKind kind;
};
inline constexpr Expect kOk{true, FailureKind::Other};
inline constexpr Expect Fails(FailureKind kind) { return {false, kind}; }

// Checks a status or result against what the contract expects of it.
template <typename Answer>
::testing::AssertionResult Ends(const Answer& answer, const Expect& expected) {
  if (answer.ok() && expected.ok) return ::testing::AssertionSuccess();
  if (answer.ok()) {
    return ::testing::AssertionFailure() << "succeeded; expected " << KindName(expected.kind);
  }
  if (expected.ok) return ::testing::AssertionFailure() << "failed " << answer.failure();
  if (answer.kind() == expected.kind) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "failed " << answer.failure() << "; expected " << KindName(expected.kind);
}

class ContractTest : public ::testing::Test {
 protected:
  ContractTest() : layer_(MakeLayerUnderTest()) {}

  Files& files() { return layer_->files(); }
  std::string Path(const std::string& name) const { return layer_->Path(name); }
  const LayerNature& nature() const { return layer_->nature(); }

  std::unique_ptr<LayerUnderTest> layer_;
};

}  // namespace contract
}  // namespace update_patch
