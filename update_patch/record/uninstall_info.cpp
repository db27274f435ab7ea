#include "record/uninstall_info.h"

#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "base/cp932.h"
#include "base/paths.h"
#include "base/texts.h"

namespace update_patch {

namespace {

// The load keeps the size and the split count in signed 32 bits; larger records are refused.
constexpr std::uint64_t kMaxRecordSize = 0x7FFFFFFF;

}  // namespace

void SplitLines(std::vector<std::string>& lines, const unsigned char* bytes, std::int32_t count) {
  if (count <= 0) return;
  const std::size_t end = static_cast<std::size_t>(count);
  // Past the counted bytes `at` gives 0, which is neither CR nor LF.
  const auto at = [&](std::size_t i) -> unsigned char { return i < end ? bytes[i] : 0; };

  std::string pending;
  bool ends_in_lone_lead_byte = false;
  std::size_t i = 0;
  while (i < end) {
    const unsigned char byte = bytes[i];
    if (byte == 0x00 || byte == 0x1A) break;
    if (IsLeadByte(byte)) {
      pending.push_back(static_cast<char>(byte));
      // A lead byte as the very last byte has no second byte in the file, and none is made up
      // for it.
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

UnInstallInfo::UnInstallInfo(const Platform& platform, std::string record_path)
    : platform_(platform), recordPath_(std::move(record_path)) {
  loaded_ = Load();
}

UnInstallInfo::~UnInstallInfo() = default;

bool UnInstallInfo::Load() {
  lines_.clear();
  load_failed_ = {};
  const auto unreadable = [&](const char* call, Failure failure) {
    load_failed_ = {call, recordPath_, failure, {}};
    return false;
  };
  // A path that does not fit a path buffer names no file that can be read or replaced.
  if (!FitsBuffer(recordPath_, kMaxPath)) return unreadable("open", {FailureKind::Denied, 0});
  Result<std::unique_ptr<InputFile>> opened = platform_.files.OpenRead(recordPath_);
  if (!opened) {
    // A missing record is simply empty; one that exists but cannot be opened is unreadable.
    if (opened.kind() == FailureKind::Missing) return false;
    return unreadable("open", opened.failure());
  }
  std::unique_ptr<InputFile> file = opened.Take();
  const Result<std::uint64_t> size = file->Size();
  if (!size) return unreadable("size", size.failure());
  if (*size > kMaxRecordSize) return unreadable("size", {FailureKind::Other, 0});
  try {
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[static_cast<std::size_t>(*size)]);
    const Result<std::size_t> read = file->Read(buffer.get(), static_cast<std::size_t>(*size));
    if (!read) return unreadable("read", read.failure());
    // A record read short would lose its last lines when written back.
    if (*read != *size) return unreadable("read", {FailureKind::Other, 0});
    file.reset();
    std::vector<std::string> lines;
    SplitLines(lines, buffer.get(), static_cast<std::int32_t>(*size));
    lines_ = std::move(lines);
  } catch (const std::bad_alloc&) {
    return unreadable("read", {FailureKind::Other, 0});
  }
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

StageResult UnInstallInfo::Write(OutputFile& file) const {
  for (const std::string& line : lines_) {
    // Whole lines, also those holding a NUL as the second byte of a character.
    const Status written = file.Write(line.data(), line.size());
    if (!written) return StageResult::OfWrite(written);
  }
  return {};
}

}  // namespace update_patch
