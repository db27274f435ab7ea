// The install record "Setup.dat": read, extended and written back whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "swap/stage_result.h"

namespace update_patch {

// Appends every line of the code page 932 text to `lines`, each with its break: CR LF, LF CR
// and a lone LF are kept as CR LF, a lone CR as itself. A double-byte character is never split,
// and the text ends at a NUL or 0x1A that is not the second byte of one. Text after the last
// break is kept as a line and given CR LF, so no line can run into one added after it.
void SplitLines(std::vector<std::string>& lines, const unsigned char* bytes, std::int32_t count);

// The game's uninstall list: a text file of lines, read whole and rewritten whole.
class UnInstallInfo {
 public:
  // Loads the record at once; a failed load leaves the list empty and is not passed on.
  UnInstallInfo(const Platform& platform, std::string record_path);
  virtual ~UnInstallInfo();
  UnInstallInfo(const UnInstallInfo&) = delete;
  UnInstallInfo& operator=(const UnInstallInfo&) = delete;

  // Appends a copy of the line unless an equal one (same bytes, break included) is there.
  void AddLine(const std::string& line);
  // The list, the whole new record, written to `file`: what the update stages in its place.
  StageResult Write(OutputFile& file) const;
  // Why the record must not be replaced: it exists but could not be read, and would be
  // replaced by the added lines alone ("open", "size" or "read", and the failure); no call
  // when it may be.
  const CallFailure& unreadable() const { return load_failed_; }
  const std::string& path() const { return recordPath_; }
  // The warning of a record that cannot be replaced, titled with its path.
  void WarnCannotCreate();

  // What the load gave: whether the file was read and split, and the lines.
  bool LoadedForTesting() const { return loaded_; }
  const std::vector<std::string>& LinesForTesting() const { return lines_; }

 private:
  // Fills the list from the file; false when it cannot be read.
  bool Load();

  const Platform platform_;  // a bundle of references, cheap to copy
  const std::string recordPath_;
  std::vector<std::string> lines_;
  // Why the record exists but could not be read: it must never be replaced by the added lines
  // alone.
  CallFailure load_failed_;
  bool loaded_ = false;
};

}  // namespace update_patch
