// Stand-ins for the user, the system, the disk and the resources, for every program that runs
// the steps without their real counterparts: the native and the Windows layer tests, the
// fuzzers and the benches. None depends on a platform layer or on GoogleTest.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <iomanip>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace update_patch {

inline bool operator==(const PatchDialogContent& a, const PatchDialogContent& b) {
  return a.title == b.title && a.group_text == b.group_text && a.folder == b.folder;
}

}  // namespace update_patch

namespace update_patch::test {

struct RecordedNotice {
  NoticeKind kind;
  std::string title;
  std::string text;

  bool operator==(const RecordedNotice& other) const {
    return kind == other.kind && title == other.title && text == other.text;
  }
};

// A scripted user: answers the questions, dialogs and folder browsers from queues and records
// every notice. What nobody queued an answer for is told to `unanswered` (a test makes it a
// failure) and gets No, a closed dialog or a cancelled browser.
class StandInUi : public Ui {
 public:
  using Report = void (*)(const char* what);

  explicit StandInUi(Report unanswered = nullptr) : unanswered_(unanswered) {}

  // Queues the answer to the next question.
  StandInUi& Reply(Answer answer) {
    answers_.push_back(answer);
    return *this;
  }

  // Queues what the user does in the next confirmation dialog: true presses the execute
  // button, false closes the dialog.
  StandInUi& Execute(bool execute) {
    dialog_answers_.push_back(execute);
    return *this;
  }

  // Runs `hook` whenever the user presses execute, before the update starts, so a test can
  // arm faults for the update alone.
  StandInUi& OnExecute(std::function<void()> hook) {
    on_execute_ = std::move(hook);
    return *this;
  }

  // Queues what the next folder browser ends with.
  StandInUi& Choose(FolderChoice choice) {
    choices_.push_back(std::move(choice));
    return *this;
  }

  Answer ShowNotice(NoticeKind kind, const std::string& title, const std::string& text) override {
    notices_.push_back({kind, title, text});
    if (kind != NoticeKind::Question && kind != NoticeKind::YesNo) return Answer::Ok;
    if (answers_.empty()) {
      Unanswered("a question came that the test did not expect");
      return Answer::No;
    }
    const Answer answer = answers_.front();
    answers_.pop_front();
    return answer;
  }

  FolderChoice BrowseForFolder(const std::string& prompt,
                               const std::string& game_executable) override {
    browsers_.emplace_back(prompt, game_executable);
    if (choices_.empty()) {
      Unanswered("a folder browser came that the test did not expect");
      return {FolderChoice::Result::Cancelled, std::string()};
    }
    FolderChoice choice = choices_.front();
    choices_.pop_front();
    return choice;
  }

  void ShowPatchDialog(const PatchDialogContent& content,
                       const std::function<void()>& execute) override {
    dialogs_.push_back(content);
    if (dialog_answers_.empty()) {
      Unanswered("a confirmation dialog came that the test did not expect");
      return;
    }
    const bool run = dialog_answers_.front();
    dialog_answers_.pop_front();
    if (!run) return;
    if (on_execute_) on_execute_();
    execute();
  }

  void CopyProgress(const std::string& destination, std::uint64_t copied,
                    std::uint64_t total) override {
    ++progress_calls;
    if (keep_progress) progress.push_back({destination, copied, total});
  }

  void CompareProgress(const std::string& installed, std::uint64_t read,
                       std::uint64_t total) override {
    compared.push_back({installed, read, total});
  }

  // Asks the update to stop when `stop_when`, given how often the update asked before, says so.
  bool StopWanted() override { return stop_when && stop_when(stop_asks++); }

  void TellRegistration(const std::string& settings_path, const std::string& folder,
                        const std::string& game_executable, bool holds_game) override {
    registrations.push_back({settings_path, folder, game_executable, holds_game});
  }

  // Recorded as the console prints it, without its prefix: "put <path>: busy (11)".
  void DebugLine(const char* step, const std::string& path, const std::string& what) override {
    debug_failures_.push_back(std::string(step) + " " + path + ": " + what);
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
  std::vector<Progress> compared;  // each chunk the comparison read of an installed pack
  std::uint64_t progress_calls = 0;
  std::function<bool(int asked_before)> stop_when;
  int stop_asks = 0;

  struct Registration {
    std::string settings_path;
    std::string folder;
    std::string game_executable;
    bool holds_game;

    bool operator==(const Registration& other) const {
      return settings_path == other.settings_path && folder == other.folder &&
             game_executable == other.game_executable && holds_game == other.holds_game;
    }
  };
  std::vector<Registration> registrations;
  // A bench counts the calls alone, so that its memory does not grow with the copy.
  bool keep_progress = true;

 private:
  void Unanswered(const char* what) const {
    if (unanswered_ != nullptr) unanswered_(what);
  }

  Report unanswered_;
  std::deque<Answer> answers_;
  std::deque<bool> dialog_answers_;
  std::deque<FolderChoice> choices_;
  std::function<void()> on_execute_;
  std::vector<std::pair<std::string, std::string>> browsers_;
  std::vector<RecordedNotice> notices_;
  std::vector<PatchDialogContent> dialogs_;
  std::vector<std::string> debug_failures_;
};

inline const char* NoticeKindName(NoticeKind kind) {
  switch (kind) {
    case NoticeKind::Warning:
      return "Warning";
    case NoticeKind::Error:
      return "Error";
    case NoticeKind::Question:
      return "Question";
    case NoticeKind::YesNo:
      return "YesNo";
    case NoticeKind::Plain:
      return "Plain";
  }
  return "?";
}

// Texts are code page 932; their bytes are printed so that a failure shows what differs.
inline void PrintTo(const RecordedNotice& notice, std::ostream* out) {
  const auto print_bytes = [out](const std::string& text) {
    *out << '"';
    for (unsigned char c : text) {
      if (c >= 0x20 && c < 0x7F) {
        *out << c;
      } else {
        *out << "\\x" << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(c)
             << std::dec;
      }
    }
    *out << '"';
  };
  *out << NoticeKindName(notice.kind) << " titled ";
  print_bytes(notice.title);
  *out << ": ";
  print_bytes(notice.text);
}

// The system with the folders a test names and waits that take no time but are kept. What it
// leaves unset comes from `real` when one is given, and is missing otherwise.
class StandInSystem : public System {
 public:
  StandInSystem() = default;
  explicit StandInSystem(System& real) : real_(&real) {}

  std::optional<std::string> per_user;
  std::optional<std::string> all_users;
  std::optional<std::string> source_folder;
  std::vector<int> waits;
  // Runs at each wait, e.g. to release a file that another program held.
  std::function<void()> on_wait;

  std::optional<std::string> AppDataFolder(AppDataScope scope) override {
    const std::optional<std::string>& set = scope == AppDataScope::PerUser ? per_user : all_users;
    return set || real_ == nullptr ? set : real_->AppDataFolder(scope);
  }
  std::optional<std::string> SourceFolder() override {
    return source_folder || real_ == nullptr ? source_folder : real_->SourceFolder();
  }
  char PathSeparator() const override { return real_ != nullptr ? real_->PathSeparator() : '/'; }
  void Wait(int milliseconds) override {
    waits.push_back(milliseconds);
    if (on_wait) on_wait();
  }

 private:
  System* real_ = nullptr;
};

// A disk with as much free space as the test says, or none it can tell.
class StandInDisk : public Disk {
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

// Texts, a pack list and a seal that the test sets; none by default.
class StandInResources : public Resources {
 public:
  std::map<int, std::string> texts;
  std::optional<std::vector<unsigned char>> pack_list;
  std::optional<std::vector<unsigned char>> seal;

  std::string LoadText(int id) override {
    const auto found = texts.find(id);
    return found == texts.end() ? std::string() : found->second;
  }
  std::optional<ByteView> PackListData() override {
    if (!pack_list) return std::nullopt;
    return ByteView{pack_list->data(), pack_list->size()};
  }
  std::optional<ByteView> SealData() override {
    if (!seal) return std::nullopt;
    return ByteView{seal->data(), seal->size()};
  }
};

}  // namespace update_patch::test
