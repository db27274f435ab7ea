// The install record "Setup.dat": read, extended and written back whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "swap/swap_set.h"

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

  // Fills the list from the file; false when it cannot be read.
  bool Load();
  // Appends a copy of the line unless an equal one (same bytes, break included) is there.
  void AddLine(const std::string& line);
  // How a save ended.
  enum class SaveEnd {
    Saved,        // the new record is in place; `swap` makes it final or puts the old one back
    Refused,      // the record must not or cannot be replaced; it stays as it was
    WriteFailed,  // a write failed; the old record stays as it was
  };
  // How a save ended and, unless saved, the call that ended it: the load that found the
  // record unreadable ("open", "size", "read"), the probe, the staged file's create, write,
  // flush or close, or the put.
  struct SaveResult {
    SaveEnd end = SaveEnd::Saved;
    CallFailure failed;
  };
  // Writes the list as the whole new record beside the old one and puts it in place within
  // `swap`. Shows nothing: a refused record is the caller's to report, with WarnCannotCreate,
  // once the files around it are in place.
  SaveResult Save(SwapSet& swap);
  // The warning of a record that cannot be replaced, titled with its path.
  void WarnCannotCreate();

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  const Platform platform_;  // a bundle of references, cheap to copy
  const std::string recordPath_;
  std::vector<std::string> lines_;
  // The record exists but could not be read: it must never be replaced by the added lines alone.
  bool unreadable_ = false;
  CallFailure load_failed_;  // why, when it is unreadable
};

}  // namespace update_patch
