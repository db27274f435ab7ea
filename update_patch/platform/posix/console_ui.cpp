#include "platform/posix/console_ui.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>

#include "platform/posix/posix_system.h"
#include "platform/posix/text_encoding.h"

namespace update_patch {

namespace {

constexpr char kInvalidNameTitle[] = "無効なフォルダー名が入力されました";
constexpr char kSelectedText[] = "選択された";

bool IsFolder(const std::string& path) {
  struct stat info {};
  return RetryOnEintr([&] { return ::stat(path.c_str(), &info); }) == 0 && S_ISDIR(info.st_mode);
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

int ConsoleUi::ReadByte() {
  for (;;) {
    errno = 0;
    const int c = std::getc(in_);
    if (c != EOF || !std::ferror(in_) || errno != EINTR) return c;
    std::clearerr(in_);
  }
}

std::optional<std::string> ConsoleUi::ReadLine() {
  std::fflush(out_);
  if (input_ended_) return std::nullopt;
  // One byte more than is kept, for the CR of a CR LF that follows a full answer.
  std::string line;
  bool cut = false;
  bool read_any = false;
  for (;;) {
    const int c = ReadByte();
    if (c == EOF || c == '\0') {
      input_ended_ = true;
      if (c == EOF && !read_any) return std::nullopt;
      break;
    }
    read_any = true;
    if (c == '\n') break;
    if (line.size() <= kMaxAnswerBytes) {
      line.push_back(static_cast<char>(c));
    } else {
      cut = true;
    }
  }
  if (!cut && !line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > kMaxAnswerBytes) line.resize(kMaxAnswerBytes);
  if (options_.echo_answers) {
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
  }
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
