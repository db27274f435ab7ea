#pragma once

#include <cstdio>

#include "platform/ui.h"

namespace update_patch {

// The console front end: notices on standard output as "[title]" and the text, in UTF-8;
// questions read one line, where "y" or "yes" in any case means Yes.
class ConsoleUi : public Ui {
 public:
  // With `echo_answers`, each answer read is printed too, so a transcript of answers fed
  // through a pipe reads as a dialogue.
  ConsoleUi(std::FILE* in, std::FILE* out, bool echo_answers = false)
      : in_(in), out_(out), echo_answers_(echo_answers) {}

  int ShowNotice(NoticeKind kind, const std::string& title, const std::string& text) override;

  // True when the line (without its break) answers Yes.
  static bool IsYes(const std::string& line);

 private:
  bool AskYesNo();

  std::FILE* in_;
  std::FILE* out_;
  bool echo_answers_;
};

}  // namespace update_patch
