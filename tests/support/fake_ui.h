#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace update_patch {

inline bool operator==(const PatchDialogContent& a, const PatchDialogContent& b) {
  return a.title == b.title && a.groupText == b.groupText && a.folder == b.folder;
}

}  // namespace update_patch

namespace update_patch::testing {

struct RecordedNotice {
  NoticeKind kind;
  std::string title;
  std::string text;

  bool operator==(const RecordedNotice& other) const {
    return kind == other.kind && title == other.title && text == other.text;
  }
};

// A scripted user: answers the questions from a queue and records every notice.
class FakeUi : public Ui {
 public:
  // Queues the answer to the next question.
  FakeUi& Reply(Answer answer) {
    answers_.push_back(answer);
    return *this;
  }

  // Queues what the user does in the next confirmation dialog: true presses the execute
  // button, false closes the dialog.
  FakeUi& Execute(bool execute) {
    dialog_answers_.push_back(execute);
    return *this;
  }

  // Runs `hook` whenever the user presses execute, before the update starts, so a test can
  // arm faults for the update alone.
  FakeUi& OnExecute(std::function<void()> hook) {
    on_execute_ = std::move(hook);
    return *this;
  }

  // Queues what the next folder browser ends with.
  FakeUi& Choose(FolderChoice choice) {
    choices_.push_back(std::move(choice));
    return *this;
  }

  Answer ShowNotice(NoticeKind kind, const std::string& title, const std::string& text) override;
  FolderChoice BrowseForFolder(const std::string& prompt,
                               const std::string& gameExecutable) override;
  void ShowPatchDialog(const PatchDialogContent& content,
                       const std::function<void()>& execute) override;
  void CopyProgress(const std::string& destination, std::uint64_t copied,
                    std::uint64_t total) override {
    progress.push_back({destination, copied, total});
  }
  // Recorded as the console prints it, without its prefix: "put <path>: busy (11)".
  void DebugFailure(const char* call, const std::string& path, const Failure& failure) override {
    debug_failures_.push_back(std::string(call) + " " + path + ": " + Describe(failure));
  }
  const std::vector<std::string>& debug_failures() const { return debug_failures_; }

  const std::vector<RecordedNotice>& notices() const { return notices_; }
  void ClearNotices() { notices_.clear(); }
  const std::vector<PatchDialogContent>& dialogs() const { return dialogs_; }
  // The prompt and the executable of every folder browser opened.
  const std::vector<std::pair<std::string, std::string>>& browsers() const { return browsers_; }

  struct Progress {
    std::string destination;
    std::uint64_t copied;
    std::uint64_t total;
  };
  std::vector<Progress> progress;

 private:
  std::deque<Answer> answers_;
  std::deque<bool> dialog_answers_;
  std::deque<FolderChoice> choices_;
  std::function<void()> on_execute_;
  std::vector<std::pair<std::string, std::string>> browsers_;
  std::vector<RecordedNotice> notices_;
  std::vector<PatchDialogContent> dialogs_;
  std::vector<std::string> debug_failures_;
};

const char* NoticeKindName(NoticeKind kind);
void PrintTo(const RecordedNotice& notice, std::ostream* out);

}  // namespace update_patch::testing
