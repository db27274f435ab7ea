#include "platform/posix/console_ui.h"

#include <sys/stat.h>

#include <cctype>

#include "platform/posix/text_encoding.h"

namespace update_patch {

namespace {

constexpr char kInvalidNameTitle[] = "無効なフォルダー名が入力されました";
constexpr char kSelectedText[] = "選択された";

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool ConsoleUi::IsYes(const std::string& line) {
  std::string answer;
  for (char c : line) {
    if (c == '\r' || c == '\n') break;
    answer.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return answer == "y" || answer == "yes";
}

std::optional<std::string> ConsoleUi::ReadLine() {
  std::fflush(out_);
  std::string line;
  int c = std::fgetc(in_);
  if (c == EOF) return std::nullopt;
  for (; c != EOF && c != '\n'; c = std::fgetc(in_)) line.push_back(static_cast<char>(c));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (options_.echo_answers) std::fprintf(out_, "%s\n", line.c_str());
  return line;
}

bool ConsoleUi::AskYesNo() {
  std::fputs("[y/N] ", out_);
  const std::optional<std::string> line = ReadLine();
  return line && IsYes(*line);
}

int ConsoleUi::ShowNotice(NoticeKind kind, const std::string& title, const std::string& text) {
  std::fprintf(out_, "[%s]\n%s\n", Cp932ToUtf8(title).c_str(), Cp932ToUtf8(text).c_str());
  if (kind == NoticeKind::Question || kind == NoticeKind::YesNo) {
    return AskYesNo() ? kIdYes : kIdNo;
  }
  std::fflush(out_);
  return kIdOk;
}

FolderChoice ConsoleUi::BrowseForFolder(const std::string& prompt,
                                        const std::string& gameExecutable) {
  for (;;) {
    std::fprintf(out_, "%s\n> ", Cp932ToUtf8(prompt).c_str());
    const std::optional<std::string> line = ReadLine();
    if (!line || line->empty()) return {FolderChoice::Result::Cancelled, std::string()};
    // Paths are the file system's own bytes, so they are printed as typed.
    if (!IsFolder(*line)) {
      std::fprintf(out_, "[%s]\n%s\n", Cp932ToUtf8(kInvalidNameTitle).c_str(), line->c_str());
      continue;
    }
    if (options_.debug != nullptr) {
      options_.debug->DebugOutput(kSelectedText);
      options_.debug->DebugOutput(*line + "/" + gameExecutable);
    }
    return {FolderChoice::Result::Chosen, *line};
  }
}

void ConsoleUi::ShowPatchDialog(const PatchDialogContent& content,
                                const std::function<void()>& execute) {
  std::fprintf(out_, "[%s]\n%s\n  %s\n", Cp932ToUtf8(content.title).c_str(),
               Cp932ToUtf8(content.groupText).c_str(), content.folder.c_str());
  std::fputs(u8"実行 / 終了 ", out_);
  if (AskYesNo()) execute();
}

void ConsoleUi::CopyProgress(const std::string& destination, std::uint64_t copied,
                             std::uint64_t total) {
  if (options_.progress == nullptr) return;
  const std::size_t slash = destination.find_last_of('/');
  const std::string name =
      slash == std::string::npos ? destination : destination.substr(slash + 1);
  std::fprintf(options_.progress, "\r%s  %llu / %llu bytes", name.c_str(),
               static_cast<unsigned long long>(copied), static_cast<unsigned long long>(total));
  if (copied == total) std::fputc('\n', options_.progress);
  std::fflush(options_.progress);
}

}  // namespace update_patch
