#pragma once

#include <cstdio>

#include "platform/ui.h"

namespace update_patch {

// The console front end: notices on standard output as "[title]" and the text, in UTF-8;
// questions read one line, where "y" or "yes" in any case means Yes.
class ConsoleUi : public Ui {
 public:
  // With `echo_answers`, each answer read is printed too, so a transcript of answers fed
  // through a pipe reads as a dialogue. `progress`, when not null, is where copies show their
  // progress (a terminal).
  ConsoleUi(std::FILE* in, std::FILE* out, bool echo_answers = false,
            std::FILE* progress = nullptr)
      : in_(in), out_(out), echo_answers_(echo_answers), progress_(progress) {}

  int ShowNotice(NoticeKind kind, const std::string& title, const std::string& text) override;
  // Prints the title, the group text and the folder; "y" or "yes" executes, anything else
  // closes the dialog.
  void ShowPatchDialog(const PatchDialogContent& content,
                       const std::function<void()>& execute) override;
  // One line per pack, redrawn in place: its name, the bytes copied and the total.
  void CopyProgress(const std::string& destination, std::uint64_t copied,
                    std::uint64_t total) override;

  // True when the line (without its break) answers Yes.
  static bool IsYes(const std::string& line);

 private:
  bool AskYesNo();

  std::FILE* in_;
  std::FILE* out_;
  bool echo_answers_;
  std::FILE* progress_;
};

}  // namespace update_patch
