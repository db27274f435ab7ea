// Why a call of the seam failed, in the few kinds the steps decide on. Each layer maps its own
// error codes to a kind in one place; the code travels along for the debug output only.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace update_patch {

enum class FailureKind {
  Busy,     // held by another program for now (a game left running, a scanner, another run)
  Denied,   // never allowed: read-only, a folder, no rights
  Missing,  // no such file or folder
  NoSpace,  // the disk is full
  Other,
};

struct Failure {
  FailureKind kind = FailureKind::Other;
  // errno on Linux, GetLastError() on Windows; 0 when the layer itself refused.
  int code = 0;
};

inline bool operator==(const Failure& a, const Failure& b) {
  return a.kind == b.kind && a.code == b.code;
}

// "busy", "denied"...: for debug output and test messages, never for a player.
inline const char* KindName(FailureKind kind) {
  switch (kind) {
    case FailureKind::Busy:
      return "busy";
    case FailureKind::Denied:
      return "denied";
    case FailureKind::Missing:
      return "missing";
    case FailureKind::NoSpace:
      return "no space";
    case FailureKind::Other:
      break;
  }
  return "other";
}

// "busy (32)".
inline std::string Describe(const Failure& failure) {
  return std::string(KindName(failure.kind)) + " (" + std::to_string(failure.code) + ")";
}

// A call of a step that failed, what it was called on, and why: one line of debug output,
// "write /games/x/data.pac.tmp: no space (28)". No call when nothing failed. A step that found
// a file wrong rather than a call failing says what in words instead of a failure:
// "seal /updater/data.pac: SHA-256 differs".
struct CallFailure {
  const char* call = "";
  std::string path;
  Failure failure;
  std::string what;

  bool any() const { return call[0] != '\0'; }
  // The failure's kind and code, or the words.
  std::string Described() const { return what.empty() ? Describe(failure) : what; }
};

// Success, or the failure that stopped a call.
class Status {
 public:
  Status() = default;
  // Implicit, so that a call can return its failure as it is.
  Status(Failure failure) : failure_(failure) {}

  bool ok() const { return !failure_; }
  explicit operator bool() const { return ok(); }
  // The failure; of no kind in particular (Other, code 0) when ok.
  Failure failure() const { return failure_.value_or(Failure()); }
  // The failure's kind; none when ok, so `kind() == FailureKind::Busy` asks both at once.
  std::optional<FailureKind> kind() const {
    return failure_ ? std::optional<FailureKind>(failure_->kind) : std::nullopt;
  }

 private:
  std::optional<Failure> failure_;
};

// A value, or the failure that kept the call from giving one.
template <typename T>
class Result {
 public:
  // Implicit, so that a call can return its value or its failure as it is.
  Result(T value) : value_(std::move(value)) {}
  Result(Failure failure) : failure_(failure) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  // The failure; of no kind in particular (Other, code 0) when ok.
  Failure failure() const { return ok() ? Failure() : failure_; }
  // The failure's kind; none when ok.
  std::optional<FailureKind> kind() const { return status().kind(); }
  Status status() const { return ok() ? Status() : Status(failure_); }

  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  // Moves the value out; an empty T when not ok, so a null handle stays null.
  T Take() { return value_ ? std::move(*value_) : T(); }

 private:
  std::optional<T> value_;
  Failure failure_;
};

}  // namespace update_patch
