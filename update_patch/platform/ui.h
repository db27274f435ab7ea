#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace update_patch {

// The five kinds of modal notice. Every notice has no owner window.
enum class NoticeKind {
  Warning,   // OK, warning icon
  Error,     // OK, error icon
  Question,  // Yes and No, question icon
  YesNo,     // Yes and No, no icon
  Plain,     // OK, no icon
};

// What a notice returns: the platform's button ids, or 0 when it could not be shown.
inline constexpr int kNoticeFailed = 0;
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// What the confirmation dialog shows.
struct PatchDialogContent {
  std::string title;
  std::string groupText;
  std::string folder;
};

// Everything the user sees and answers. Texts are code page 932 bytes.
class Ui {
 public:
  virtual ~Ui() = default;

  virtual int ShowNotice(NoticeKind kind, const std::string& title, const std::string& text) = 0;

  // Shows the confirmation dialog until the user closes it. When the user chooses to execute,
  // the dialog is ended first and `execute` then runs before this returns.
  virtual void ShowPatchDialog(const PatchDialogContent& content,
                               const std::function<void()>& execute) = 0;

  // Called after each chunk of a pack copy, so the user interface stays alive during a copy
  // of gigabytes.
  virtual void CopyProgress(const std::string& destination, std::uint64_t copied,
                            std::uint64_t total) = 0;
};

}  // namespace update_patch
