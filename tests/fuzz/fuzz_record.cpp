// The install record on arbitrary bytes: the line splitter on exactly the input, then a whole
// load, AddLine and save through files held in memory.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "check.h"
#include "record/uninstall_info.h"
#include "support/stand_ins.h"
#include "support/swap_steps.h"

namespace update_patch {
namespace {

using Lines = std::vector<std::string>;

constexpr char kRecordPath[] = "game/Setup.dat";
constexpr char kAddedLine[] = "F data.pac;\r\n";

bool IsLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// Where a scan of the text stops: at the first NUL or 0x1A that is not the second byte of a
// character, at the end, or one past it when the last byte is the first byte of a character.
std::size_t ScanEnd(const unsigned char* bytes, std::size_t size) {
  std::size_t i = 0;
  while (i < size && bytes[i] != 0x00 && bytes[i] != 0x1A) i += IsLeadByte(bytes[i]) ? 2 : 1;
  return i;
}

std::size_t TextEnd(const unsigned char* bytes, std::size_t size) {
  return std::min(ScanEnd(bytes, size), size);
}

// Whether the text ends in the first byte of a character that has no second byte.
bool EndsInLoneLeadByte(const unsigned char* bytes, std::size_t size) {
  return ScanEnd(bytes, size) == size + 1;
}

// The text with its line breaks taken out: what the lines must hold besides their breaks.
std::string TextWithoutBreaks(const unsigned char* bytes, std::size_t size) {
  const std::size_t end = TextEnd(bytes, size);
  std::string text;
  for (std::size_t i = 0; i < end;) {
    const unsigned char byte = bytes[i];
    if (IsLeadByte(byte)) {
      // A lone first byte at the end is stored with a CR as its second byte.
      if (i + 1 < size) {
        text.append(reinterpret_cast<const char*>(bytes + i), 2);
      } else {
        text.push_back(static_cast<char>(byte));
        text.push_back('\r');
      }
      i += 2;
    } else if (byte == '\r' || byte == '\n') {
      const unsigned char pair = byte == '\r' ? '\n' : '\r';
      i += (i + 1 < size && bytes[i + 1] == pair) ? 2 : 1;
    } else {
      text.push_back(static_cast<char>(byte));
      ++i;
    }
  }
  return text;
}

std::size_t BreakLength(const std::string& line) {
  const std::size_t n = line.size();
  if (n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n') return 2;
  return n >= 1 && line[n - 1] == '\r' ? 1 : 0;
}

// What every list of split lines looks like, whatever the bytes were.
void CheckLines(const Lines& lines, const unsigned char* bytes, std::size_t size) {
  std::size_t total = 0;
  std::string contents;
  for (const std::string& line : lines) {
    // Every line ends with CR LF or a lone CR.
    const std::size_t break_length = BreakLength(line);
    FUZZ_CHECK(break_length > 0);
    // In front of its break a line holds no break, NUL or 0x1A of its own; those bytes appear
    // only as the second byte of a character.
    const std::size_t content = line.size() - break_length;
    for (std::size_t i = 0; i < content;) {
      const auto byte = static_cast<unsigned char>(line[i]);
      if (IsLeadByte(byte)) {
        i += 2;
        continue;
      }
      FUZZ_CHECK(byte != '\r' && byte != '\n' && byte != 0x00 && byte != 0x1A);
      ++i;
    }
    contents.append(line, 0, content);
    total += line.size();
  }
  // At most two bytes per line were added (a lone LF or a last line given CR LF), and a CR for
  // a lone first byte at the end; every line took at least one byte of the text.
  FUZZ_CHECK(total <= size + 2 * lines.size() + (EndsInLoneLeadByte(bytes, size) ? 1 : 0));
  FUZZ_CHECK(lines.size() <= TextEnd(bytes, size));
  // Nothing of the text is lost, doubled or reordered.
  FUZZ_CHECK(contents == TextWithoutBreaks(bytes, size));
}

void CheckSplit(const unsigned char* bytes, std::size_t size, Lines& lines) {
  const auto count = static_cast<std::int32_t>(size);
  SplitLines(lines, bytes, count);
  CheckLines(lines, bytes, size);

  // A second call appends the same lines again after the first ones.
  Lines twice = lines;
  SplitLines(twice, bytes, count);
  FUZZ_CHECK(twice.size() == 2 * lines.size());
  FUZZ_CHECK(std::equal(lines.begin(), lines.end(), twice.begin() + lines.size()));

  // A count of zero or less appends nothing.
  const Lines before{"kept\r\n"};
  Lines untouched = before;
  SplitLines(untouched, bytes, 0);
  SplitLines(untouched, bytes, -count);
  SplitLines(untouched, bytes, INT32_MIN);
  FUZZ_CHECK(untouched == before);

  // Bytes behind the end of the text are never looked at.
  Lines text_only;
  SplitLines(text_only, bytes, static_cast<std::int32_t>(TextEnd(bytes, size)));
  FUZZ_CHECK(text_only == lines);
}

// One record file in memory. The read can deliver all of it, half of it, or fail.
enum class ReadMode { Whole, Half, Fails };

class MemoryInput : public InputFile {
 public:
  MemoryInput(const std::string& bytes, ReadMode mode) : bytes_(bytes), mode_(mode) {}
  Result<std::uint64_t> Size() override { return std::uint64_t{bytes_.size()}; }
  Result<std::size_t> Read(void* buffer, std::size_t size) override {
    if (mode_ == ReadMode::Fails) return Failure{FailureKind::Other, 5};
    std::size_t n = size < bytes_.size() ? size : bytes_.size();
    if (mode_ == ReadMode::Half) n /= 2;
    std::memcpy(buffer, bytes_.data(), n);
    return n;
  }
  // The record is read whole, never at an offset.
  Result<std::size_t> ReadAt(std::uint64_t, void*, std::size_t) override {
    return Failure{FailureKind::Other, 0};
  }

 private:
  const std::string bytes_;
  const ReadMode mode_;
};

class MemoryOutput : public OutputFile {
 public:
  explicit MemoryOutput(std::string& target) : target_(target) {}
  Status Write(const void* data, std::size_t size) override {
    target_.append(static_cast<const char*>(data), size);
    return Status();
  }
  Status Flush() override { return Status(); }
  Status Close() override { return Status(); }

 private:
  std::string& target_;
};

class MemoryFiles : public Files {
 public:
  std::map<std::string, std::string> files;
  ReadMode mode = ReadMode::Whole;

  bool Exists(const std::string& path) override { return files.count(path) != 0; }
  Result<std::unique_ptr<InputFile>> OpenRead(const std::string& path) override {
    const auto found = files.find(path);
    if (found == files.end()) return kMissing;
    return std::unique_ptr<InputFile>(std::make_unique<MemoryInput>(found->second, mode));
  }
  std::size_t DigestChunkSize() const override { return 4096; }
  std::size_t CopyChunkSize() const override {
    FUZZ_CHECK(!"the record copies no packs");
    return 0;
  }
  Status CanReplace(const std::string&) override { return Status(); }
  Result<std::unique_ptr<OutputFile>> Create(const std::string& path, const std::string&) override {
    std::string& file = files[path];
    file.clear();
    return std::unique_ptr<OutputFile>(std::make_unique<MemoryOutput>(file));
  }
  Result<ReplaceOutcome> Replace(const std::string& source, const std::string& target,
                                 const std::string& backup) override {
    if (files.count(source) == 0) return kMissing;
    const auto old = files.find(target);
    const bool existed = old != files.end();
    if (existed) files[backup] = std::move(old->second);
    MoveOver(source, target);
    return existed ? ReplaceOutcome::Replaced : ReplaceOutcome::Created;
  }
  Status MoveOver(const std::string& source, const std::string& target) override {
    const auto found = files.find(source);
    if (found == files.end()) return kMissing;
    std::string bytes = std::move(found->second);
    files.erase(found);
    files[target] = std::move(bytes);
    return Status();
  }
  void MakeDurable(const std::string&) override {}
  bool SameFile(const std::string& a, const std::string& b) override { return a == b; }
  Status Remove(const std::string& path) override {
    return files.erase(path) != 0 ? Status() : Status(kMissing);
  }
  Result<std::unique_ptr<FolderHold>> HoldFolder(const std::string&) override {
    return std::make_unique<FolderHold>();
  }

 private:
  static constexpr Failure kMissing{FailureKind::Missing, 0};
};

class NoSettings : public Settings {
 public:
  int ReadInt(const std::string&, const std::string&, int fallback, const std::string&) override {
    return fallback;
  }
  std::string ReadString(const std::string&, const std::string&, const std::string& fallback,
                         std::size_t, const std::string&) override {
    return fallback;
  }
};

class NoDigest : public DigestProvider {
 public:
  std::unique_ptr<Hash> CreateSha1() override { return nullptr; }
  std::unique_ptr<Hash> CreateSha256Beside() override { return nullptr; }
  bool DigestBoth(DigestJob&, DigestJob&) override { return false; }
};

std::string Joined(const Lines& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line;
  return bytes;
}

void CheckLoadAndSave(const unsigned char* bytes, std::size_t size, const Lines& split,
                      ReadMode mode) {
  const std::string file(reinterpret_cast<const char*>(bytes), size);
  test::StandInUi ui;
  MemoryFiles files;
  test::StandInDisk disk;
  disk.free_bytes.reset();
  NoSettings settings;
  NoDigest digest;
  test::StandInSystem system;
  test::StandInResources resources;
  const Platform platform{ui, files, disk, settings, digest, system, resources};
  files.files[kRecordPath] = file;
  files.mode = mode;

  UnInstallInfo record(platform, kRecordPath);
  // A read that delivers less than the size is a failed load, like a read that fails.
  const bool read_whole = mode == ReadMode::Whole || (mode == ReadMode::Half && size == 0);
  Lines expected;
  if (read_whole) expected = split;
  FUZZ_CHECK(record.LinesForTesting() == expected);
  FUZZ_CHECK(record.LoadedForTesting() == read_whole);
  FUZZ_CHECK(record.LinesForTesting() == expected);

  // AddLine appends a line only when no equal one is there, and only once.
  const bool had_line = std::find(expected.begin(), expected.end(), kAddedLine) != expected.end();
  record.AddLine(kAddedLine);
  record.AddLine(kAddedLine);
  Lines added = expected;
  if (!had_line) added.push_back(kAddedLine);
  FUZZ_CHECK(record.LinesForTesting() == added);

  const bool saved = test::SaveRecord(record, platform);
  if (!read_whole) {
    // A record that could not be read is never replaced by the added line alone.
    FUZZ_CHECK(!saved);
    FUZZ_CHECK(ui.notices().size() == 1);
    FUZZ_CHECK(files.files.size() == 1 && files.files[kRecordPath] == file);
    return;
  }
  FUZZ_CHECK(saved);
  FUZZ_CHECK(ui.notices().empty());
  // The file is the lines back to back, and nothing else is left beside it.
  FUZZ_CHECK(files.files.size() == 1 && files.files[kRecordPath] == Joined(added));

  // The saved record reads back as the lines that were saved, and a save of it changes nothing.
  files.mode = ReadMode::Whole;
  UnInstallInfo reread(platform, kRecordPath);
  FUZZ_CHECK(reread.LinesForTesting() == added);
  FUZZ_CHECK(test::SaveRecord(reread, platform));
  FUZZ_CHECK(files.files.size() == 1 && files.files[kRecordPath] == Joined(added));
}

}  // namespace
}  // namespace update_patch

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > INT32_MAX) return 0;
  update_patch::Lines lines;
  update_patch::CheckSplit(data, size, lines);
  for (const auto mode : {update_patch::ReadMode::Whole, update_patch::ReadMode::Half,
                          update_patch::ReadMode::Fails}) {
    update_patch::CheckLoadAndSave(data, size, lines, mode);
  }
  return 0;
}
