// What a test compares of the seam's answers: a result's value, or nothing when it failed, and
// a failure as the debug output describes it.
#pragma once

#include <optional>
#include <ostream>

#include "platform/failure.h"

namespace update_patch {

inline std::ostream& operator<<(std::ostream& out, const Failure& failure) {
  return out << Describe(failure);
}

inline std::ostream& operator<<(std::ostream& out, const Status& status) {
  return status ? out << "ok" : out << status.failure();
}

namespace test {

template <typename T>
std::optional<T> ValueOf(const Result<T>& result) {
  return result ? std::optional<T>(*result) : std::nullopt;
}

}  // namespace test
}  // namespace update_patch
