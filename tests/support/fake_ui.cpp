/*
 * Plays the user from queues that a test fills beforehand. A question, a folder browser or a
 * confirmation dialog is recorded first and then takes the front entry of its own queue. When that
 * queue is empty, the running test fails and the declining answer is given, so the program under
 * test can still run on to its end. The printers at the bottom let GoogleTest show a recorded
 * notice in a readable form.
 */
#include "support/fake_ui.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <ostream>

namespace update_patch::testing {

Answer FakeUi::ShowNotice(NoticeKind kind, const std::string& title, const std::string& text) {
  notices_.push_back({kind, title, text});
  // Warning, Error and Plain notices answer Ok without touching the queue, so a queued reply stays
  // for the next real question.
  if (kind != NoticeKind::Question && kind != NoticeKind::YesNo) return Answer::Ok;
  if (answers_.empty()) {
    ADD_FAILURE() << "a question came that the test did not expect";
    return Answer::No;
  }
  const Answer answer = answers_.front();
  answers_.pop_front();
  return answer;
}

FolderChoice FakeUi::BrowseForFolder(const std::string& prompt,
                                     const std::string& gameExecutable) {
  browsers_.emplace_back(prompt, gameExecutable);
  if (choices_.empty()) {
    ADD_FAILURE() << "a folder browser came that the test did not expect";
    return {FolderChoice::Result::Cancelled, std::string()};
  }
  FolderChoice choice = choices_.front();
  choices_.pop_front();
  return choice;
}

void FakeUi::ShowPatchDialog(const PatchDialogContent& content,
                             const std::function<void()>& execute) {
  dialogs_.push_back(content);
  if (dialog_answers_.empty()) {
    ADD_FAILURE() << "a confirmation dialog came that the test did not expect";
    return;
  }
  const bool run = dialog_answers_.front();
  // Popped before the update runs, so a dialog opened from inside `execute` would take the next
  // entry, not this one again.
  dialog_answers_.pop_front();
  if (!run) return;
  if (on_execute_) on_execute_();
  execute();
}

const char* NoticeKindName(NoticeKind kind) {
  switch (kind) {
    case NoticeKind::Warning: return "Warning";
    case NoticeKind::Error: return "Error";
    case NoticeKind::Question: return "Question";
    case NoticeKind::YesNo: return "YesNo";
    case NoticeKind::Plain: return "Plain";
  }
  return "?";
}

namespace {

// Texts are code page 932; print their bytes so a failure shows what differs.
void PrintBytes(const std::string& text, std::ostream* out) {
  *out << '"';
  // Unsigned, so that the byte 0x82 prints as \x82; as a negative char it would widen to
  // \xffffff82.
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      *out << c;
    } else {
      *out << "\\x" << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(c)
           << std::dec;
    }
  }
  *out << '"';
}

}  // namespace

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RecordedNotice.
void PrintTo(const RecordedNotice& notice, std::ostream* out) {
  *out << NoticeKindName(notice.kind) << " titled ";
  PrintBytes(notice.title, out);
  *out << ": ";
  PrintBytes(notice.text, out);
}

}  // namespace update_patch::testing
