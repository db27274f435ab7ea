#include "record/uninstall_info.h"

#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "base/cp932.h"
#include "base/paths.h"
#include "base/program_state.h"
#include "base/texts.h"

namespace update_patch {

namespace {

// The load keeps the size and the split count in signed 32 bits; larger records are refused.
constexpr std::uint64_t kMaxRecordSize = 0x7FFFFFFF;
// The buffer is zero past the data, so the byte after the last one always reads as 0.
constexpr std::size_t kBufferSlack = 16;

}  // namespace

void SplitLines(std::vector<std::string>& lines, const unsigned char* bytes, std::int32_t count) {
  if (count <= 0) return;
  const std::size_t end = static_cast<std::size_t>(count);
  // Behind the counted bytes lies a 0, which is neither CR nor LF.
  const auto at = [&](std::size_t i) -> unsigned char { return i < end ? bytes[i] : 0; };

  std::string pending;
  bool ends_in_lone_lead_byte = false;
  std::size_t i = 0;
  while (i < end) {
    const unsigned char byte = bytes[i];
    if (byte == 0x00 || byte == 0x1A) break;
    if (IsLeadByte(byte)) {
      pending.push_back(static_cast<char>(byte));
      // A lead byte as the very last byte has no second byte in the file: the 0 behind the data
      // is not taken into the line, so it never reaches the rewritten record.
      if (i + 1 < end) {
        pending.push_back(static_cast<char>(bytes[i + 1]));
      } else {
        ends_in_lone_lead_byte = true;
      }
      i += 2;
      continue;
    }
    if (byte == '\r') {
      pending.push_back('\r');
      ++i;
      if (at(i) == '\n') {
        pending.push_back('\n');
        ++i;
      }
    } else if (byte == '\n') {
      pending.append("\r\n");
      ++i;
      if (at(i) == '\r') ++i;
    } else {
      pending.push_back(static_cast<char>(byte));
      ++i;
      continue;
    }
    lines.push_back(std::move(pending));
    pending.clear();
  }
  // Text without a break of its own, at the end or before a NUL or 0x1A, is kept as a line.
  // It gets CR LF here rather than when a line is added after it, so an added line that
  // equals it, break included, is found and not added twice. A lone lead byte would take the
  // CR of that break as its second byte when the record is read again, so it gets a CR of its
  // own first: the line then reads back as written.
  if (!pending.empty()) {
    if (ends_in_lone_lead_byte) pending.push_back('\r');
    lines.push_back(pending + "\r\n");
  }
}

UnInstallInfo::UnInstallInfo(const Platform& platform, std::string recordPath)
    : platform_(platform), recordPath_(std::move(recordPath)) {
  Load();
}

UnInstallInfo::~UnInstallInfo() = default;

bool UnInstallInfo::Load() {
  lines_.clear();
  // A path that does not fit a path buffer names no file that can be read or replaced.
  unreadable_ = !FitsBuffer(recordPath_, kMaxPath);
  if (unreadable_) return false;
  std::unique_ptr<InputFile> file = platform_.files.OpenRead(recordPath_).Take();
  if (!file) {
    // A missing record is simply empty; one that exists but cannot be opened is unreadable.
    unreadable_ = platform_.files.Exists(recordPath_);
    return false;
  }
  unreadable_ = true;
  const std::optional<std::uint64_t> size = file->Size();
  if (!size || *size > kMaxRecordSize) return false;
  try {
    std::unique_ptr<unsigned char[]> buffer(
        new unsigned char[static_cast<std::size_t>(*size) + kBufferSlack]());
    // A record read short would lose its last lines when written back.
    if (file->Read(buffer.get(), static_cast<std::size_t>(*size)) != *size) return false;
    file.reset();
    std::vector<std::string> lines;
    SplitLines(lines, buffer.get(), static_cast<std::int32_t>(*size));
    lines_ = std::move(lines);
  } catch (const std::bad_alloc&) {
    return false;
  }
  unreadable_ = false;
  return true;
}

void UnInstallInfo::AddLine(const std::string& line) {
  for (const std::string& stored : lines_) {
    if (stored == line) return;
  }
  lines_.push_back(line);
}

void UnInstallInfo::WarnCannotCreate() {
  platform_.ui.ShowPathNotice(NoticeKind::Warning, recordPath_, texts::kCannotCreate);
}

UnInstallInfo::Staging UnInstallInfo::Stage(SwapSet& swap) {
  // An unreadable record would be replaced by the added lines alone. A path that does not fit
  // a buffer made it unreadable.
  if (unreadable_ || !swap.CanReplace(recordPath_)) return Staging::Refused;
  const StageResult result = swap.Stage(recordPath_, [&](OutputFile& file) {
    for (const std::string& line : lines_) {
      // Whole lines, also those holding a NUL as the second byte of a character.
      if (!file.Write(line.data(), line.size())) return WriteEnd::TargetFailed;
    }
    return WriteEnd::Complete;
  });
  switch (result) {
    case StageResult::Staged:
      return Staging::Staged;
    case StageResult::SourceFailed:
    case StageResult::WriteFailed:
      return Staging::WriteFailed;
    case StageResult::CannotCreate:
      break;
  }
  return Staging::Refused;
}

bool UnInstallInfo::Save() {
  // The new record replaces the old one only when complete, so a failure at any point leaves
  // the old record as it was. A failed write is the caller's to report.
  SwapSet swap(platform_.files, platform_.system);
  switch (Stage(swap)) {
    case Staging::Staged:
      if (swap.Put(recordPath_)) {
        swap.Finish();
        return true;
      }
      break;
    case Staging::WriteFailed:
      return false;
    case Staging::Refused:
      break;
  }
  WarnCannotCreate();
  return false;
}

}  // namespace update_patch
