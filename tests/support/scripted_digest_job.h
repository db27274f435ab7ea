// A digest job that does what a test scripts, for the rules by which a platform runs the two
// digests of a pack. Its steps may come from two threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/digest.h"

namespace update_patch::test {

// The steps of the jobs of one test, in the order they began.
class JobLog {
 public:
  void Add(std::string step) {
    const std::lock_guard<std::mutex> lock(mutex_);
    steps_.push_back(std::move(step));
  }
  std::vector<std::string> steps() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return steps_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> steps_;
};

// How a scripted job's Finish ends.
enum class JobEnd {
  Succeeds,
  Fails,
  Throws,
  // Fails once it is told to stop (or after a long wait).
  AwaitsStop,
  // Succeeds once the other job's Finish has begun too (or fails after a long wait).
  AwaitsOther,
};

class ScriptedDigestJob : public DigestJob {
 public:
  ScriptedDigestJob(std::string name, JobLog& log, bool starts, JobEnd end)
      : name_(std::move(name)), log_(log), starts_(starts), end_(end) {}

  // The job whose Finish an AwaitsOther job waits for.
  void Await(const ScriptedDigestJob& other) { other_ = &other; }

  bool Start() override {
    log_.Add(name_ + " start");
    return starts_;
  }

  bool Finish(const std::atomic<bool>& stop) override {
    log_.Add(name_ + " finish");
    finishing_ = true;
    struct Done {
      std::atomic<bool>& finished;
      ~Done() { finished = true; }
    } done{finished_};
    switch (end_) {
      case JobEnd::Succeeds:
        return true;
      case JobEnd::Fails:
        return false;
      case JobEnd::Throws:
        throw std::runtime_error(name_ + " throws");
      case JobEnd::AwaitsStop:
        saw_stop_ = WaitFor([&] { return stop.load(); });
        return false;
      case JobEnd::AwaitsOther:
        return WaitFor([&] { return other_ != nullptr && other_->finishing_.load(); });
    }
    return false;
  }

  // Whether Finish began, and whether it has returned (or thrown).
  bool finishing() const { return finishing_; }
  bool finished() const { return finished_; }
  // Whether an AwaitsStop job was told to stop, rather than giving up waiting.
  bool saw_stop() const { return saw_stop_; }

 private:
  // Far longer than the other side of a working platform takes.
  template <typename Condition>
  static bool WaitFor(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  const std::string name_;
  JobLog& log_;
  const bool starts_;
  const JobEnd end_;
  const ScriptedDigestJob* other_ = nullptr;
  std::atomic<bool> finishing_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> saw_stop_{false};
};

}  // namespace update_patch::test
