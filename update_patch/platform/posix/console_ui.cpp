#include "platform/posix/console_ui.h"

#include <cctype>
#include <string>

#include "platform/posix/text_encoding.h"

namespace update_patch {

bool ConsoleUi::IsYes(const std::string& line) {
  std::string answer;
  for (char c : line) {
    if (c == '\r' || c == '\n') break;
    answer.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return answer == "y" || answer == "yes";
}

bool ConsoleUi::AskYesNo() {
  std::fputs("[y/N] ", out_);
  std::fflush(out_);
  std::string line;
  for (int c = std::fgetc(in_); c != EOF && c != '\n'; c = std::fgetc(in_)) {
    line.push_back(static_cast<char>(c));
  }
  if (echo_answers_) std::fprintf(out_, "%s\n", line.c_str());
  return IsYes(line);
}

int ConsoleUi::ShowNotice(NoticeKind kind, const std::string& title, const std::string& text) {
  std::fprintf(out_, "[%s]\n%s\n", Cp932ToUtf8(title).c_str(), Cp932ToUtf8(text).c_str());
  if (kind == NoticeKind::Question || kind == NoticeKind::YesNo) {
    return AskYesNo() ? kIdYes : kIdNo;
  }
  std::fflush(out_);
  return kIdOk;
}

void ConsoleUi::ShowPatchDialog(const PatchDialogContent& content,
                                const std::function<void()>& execute) {
  std::fprintf(out_, "[%s]\n%s\n  %s\n", Cp932ToUtf8(content.title).c_str(),
               Cp932ToUtf8(content.groupText).c_str(), Cp932ToUtf8(content.folder).c_str());
  std::fputs(u8"実行 / 終了 ", out_);
  if (AskYesNo()) execute();
}

void ConsoleUi::CopyProgress(const std::string& destination, std::uint64_t copied,
                             std::uint64_t total) {
  if (progress_ == nullptr) return;
  const std::size_t slash = destination.find_last_of('/');
  const std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
  std::fprintf(progress_, "\r%s  %llu / %llu bytes", Cp932ToUtf8(name).c_str(),
               static_cast<unsigned long long>(copied), static_cast<unsigned long long>(total));
  if (copied == total) std::fputc('\n', progress_);
  std::fflush(progress_);
}

}  // namespace update_patch
