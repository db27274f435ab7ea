#include "update/stage_notices.h"

#include "base/texts.h"

namespace update_patch {

namespace {

struct StageNotices {
  StageEnd end;
  const char* first;   // the failure itself, or null
  const char* second;  // what it means for the update, or null
};

// A pack that differs from its seal has no notice of its own: the copy did not fail, the
// download did. Neither has a pack that nothing shipped can make.
constexpr StageNotices kStageNotices[] = {
    {StageEnd::SourceUnopened, texts::kCannotOpenSource, texts::kCopyFailed},
    {StageEnd::CannotCreate, texts::kCannotCreate, texts::kCopyFailed},
    {StageEnd::ReadFailed, texts::kReadFailed, texts::kCopyFailed},
    {StageEnd::WriteFailed, texts::kWriteFailed, texts::kCopyFailed},
    {StageEnd::Rejected, texts::kCopyFailed, nullptr},
    {StageEnd::NoWay, texts::kNoDelta, nullptr},
};

}  // namespace

void TellStageEnd(const Platform& platform, const std::string& caption, const StageResult& result) {
  platform.ui.DebugFailure(result.failed);
  for (const StageNotices& notices : kStageNotices) {
    if (notices.end != result.end) continue;
    for (const char* text : {notices.first, notices.second}) {
      if (text != nullptr) platform.ui.ShowNotice(NoticeKind::Warning, caption, text);
    }
  }
}

}  // namespace update_patch
