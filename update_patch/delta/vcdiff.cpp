#include "delta/vcdiff.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace update_patch {

namespace {

constexpr unsigned char kMagic[] = {0xD6, 0xC3, 0xC4};

// The header indicator; the application header is xdelta3's.
constexpr unsigned char kDecompress = 0x01;
constexpr unsigned char kCodeTable = 0x02;
constexpr unsigned char kAppHeader = 0x04;
// The window indicator; the checksum is xdelta3's.
constexpr unsigned char kSource = 0x01;
constexpr unsigned char kTarget = 0x02;
constexpr unsigned char kAdler32 = 0x04;
// The delta indicator: a section each, compressed by the secondary compressor.
constexpr unsigned char kCompressedSections = 0x07;

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

enum Type : unsigned char { kNoop, kAdd, kRun, kCopy };

const char* TypeName(unsigned char type) {
  return type == kAdd ? "ADD" : type == kRun ? "RUN" : "COPY";
}

const char* WithArticle(unsigned char type) {
  return type == kAdd ? "an ADD" : type == kRun ? "a RUN" : "a COPY";
}

// One half of a code: a size of 0 is read from the instructions.
struct Instruction {
  unsigned char type = kNoop;
  unsigned char size = 0;
  unsigned char mode = 0;
};

struct Code {
  Instruction first, second;
};

// The address caches of the default table: s_near and s_same. The modes are self, here, then
// one for each near slot and one for each 256 same slots.
constexpr unsigned kNear = 4;
constexpr unsigned kSame = 3;
constexpr unsigned kModes = 2 + kNear + kSame;

struct CodeTable {
  Code codes[256];
};

constexpr Instruction Make(Type type, unsigned size, unsigned mode = 0) {
  return {type, static_cast<unsigned char>(size), static_cast<unsigned char>(mode)};
}

// RFC 3284's default code table, in the order of its section 5.6.
constexpr CodeTable DefaultCodeTable() {
  CodeTable table{};
  unsigned i = 0;
  table.codes[i++].first = Make(kRun, 0);
  for (unsigned size = 0; size <= 17; ++size) table.codes[i++].first = Make(kAdd, size);
  for (unsigned mode = 0; mode < kModes; ++mode) {
    table.codes[i++].first = Make(kCopy, 0, mode);
    for (unsigned size = 4; size <= 18; ++size) table.codes[i++].first = Make(kCopy, size, mode);
  }
  for (unsigned mode = 0; mode < 6; ++mode) {
    for (unsigned add = 1; add <= 4; ++add) {
      for (unsigned copy = 4; copy <= 6; ++copy) {
        table.codes[i++] = {Make(kAdd, add), Make(kCopy, copy, mode)};
      }
    }
  }
  for (unsigned mode = 6; mode < kModes; ++mode) {
    for (unsigned add = 1; add <= 4; ++add)
      table.codes[i++] = {Make(kAdd, add), Make(kCopy, 4, mode)};
  }
  for (unsigned mode = 0; mode < kModes; ++mode) {
    table.codes[i++] = {Make(kCopy, 4, mode), Make(kAdd, 1)};
  }
  return table;
}

constexpr CodeTable kDefaultCodes = DefaultCodeTable();
static_assert(kDefaultCodes.codes[255].first.mode == kModes - 1 &&
                  kDefaultCodes.codes[255].second.type == kAdd,
              "the table's last code is a COPY of the last mode and an ADD");

// Adler-32 as zlib has it, up to 173 rows of 32 bytes at a time, so that the compiler adds the
// rows as vectors. Over such a block `a` grows by the bytes, and `b` by `a` for each byte and by
// each byte once for every byte from it to the block's end: with C[j] the sum of column j and
// R[j] the sum, row after row, of C[j] so far, that is 32 * (the sum of R) less the sum of
// j * C[j]. In 173 rows no column's sums can overflow 32 bits.
struct Adler32 {
  std::uint32_t a = 1;
  std::uint32_t b = 0;

  std::uint32_t value() const { return b << 16 | a; }

  // Apart from its callers, where the compiler would otherwise spill the sums it keeps in
  // registers: the sum then runs at half its speed.
  [[gnu::noinline]] void Add(const unsigned char* bytes, std::size_t size) {
    constexpr std::uint32_t kModulus = 65521;
    constexpr std::size_t kRow = 32;
    constexpr std::size_t kRows = 173;
    while (size >= kRow) {
      const std::size_t rows = std::min(size / kRow, kRows);
      std::uint32_t columns[kRow] = {};
      std::uint32_t running[kRow] = {};
      for (std::size_t row = 0; row < rows; ++row, bytes += kRow) {
        for (std::size_t j = 0; j < kRow; ++j) {
          columns[j] += bytes[j];
          running[j] += columns[j];
        }
      }
      std::uint64_t sum = 0;
      std::uint64_t runs = 0;
      std::uint64_t weighted = 0;
      for (std::size_t j = 0; j < kRow; ++j) {
        sum += columns[j];
        runs += running[j];
        weighted += j * std::uint64_t{columns[j]};
      }
      const std::uint64_t length = rows * kRow;
      b = static_cast<std::uint32_t>((b + length * a + kRow * runs - weighted) % kModulus);
      a = static_cast<std::uint32_t>((a + sum) % kModulus);
      size -= length;
    }
    for (; size > 0; --size) {
      a += *bytes++;
      b += a;
    }
    a %= kModulus;
    b %= kModulus;
  }
};

bool AddOverflows(std::uint64_t a, std::uint64_t b, std::uint64_t& sum) {
  if (a > kMaxU64 - b) return true;
  sum = a + b;
  return false;
}

// "0x04", or with `digits` digits.
std::string Hex(std::uint32_t value, int digits = 2) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text = "0x";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    text += kDigits[(value >> shift) & 0xF];
  return text;
}

std::string Number(std::uint64_t value) { return std::to_string(value); }

// Reads exactly `size` bytes at `at`: what fails, if anything. Every range read lies within the
// size its file had, so a short read is a file that shrank.
std::optional<Failure> ReadExactly(InputFile& file, std::uint64_t at, unsigned char* out,
                                   std::size_t size) {
  const Result<std::size_t> read = file.ReadAt(at, out, size);
  if (!read) return read.failure();
  if (*read != size) return Failure{FailureKind::Other, 0};
  return std::nullopt;
}

// Reads one range of the delta through a buffer of its own, so that a window's three sections
// are read side by side, each from where it stands.
class Cursor {
 public:
  // Why the last call gave nothing.
  enum class Stop { kEnd, kOverflow, kReadFailed };

  Cursor(InputFile& file, unsigned char* buffer, std::size_t capacity)
      : file_(file), buffer_(buffer), capacity_(capacity) {}

  // Reads [begin, end) of the delta from now on.
  void Start(std::uint64_t begin, std::uint64_t end) {
    next_ = limit_ = buffer_;
    position_ = begin;
    end_ = end;
  }
  // Where the next byte comes from, and what is left of the range.
  std::uint64_t offset() const { return position_ - Buffered(); }
  std::uint64_t left() const { return end_ - offset(); }
  Stop stop() const { return stop_; }
  Failure failure() const { return failure_; }

  bool Byte(unsigned char& byte) {
    if (next_ == limit_ && !Fill()) return false;
    byte = *next_++;
    return true;
  }

  // A base-128 integer, its most significant digit first.
  bool Integer(std::uint64_t& value) {
    std::uint64_t sum = 0;
    for (;;) {
      unsigned char byte = 0;
      if (!Byte(byte)) return false;
      if ((sum >> 57) != 0) return Stopped(Stop::kOverflow);
      sum = sum << 7 | (byte & 0x7F);
      if (byte < 0x80) break;
    }
    value = sum;
    return true;
  }

  // `size` bytes into `out`; a read of a buffer or more goes straight there.
  bool Read(unsigned char* out, std::size_t size) {
    if (left() < size) return Stopped(Stop::kEnd);
    const std::size_t buffered = Buffered();
    if (size <= buffered) {
      std::memcpy(out, next_, size);
      next_ += size;
      return true;
    }
    if (buffered > 0) std::memcpy(out, next_, buffered);
    next_ = limit_;
    out += buffered;
    size -= buffered;
    if (size >= capacity_) {
      if (!ReadExactly(position_, out, size)) return false;
      position_ += size;
      return true;
    }
    if (!Fill()) return false;
    std::memcpy(out, next_, size);
    next_ += size;
    return true;
  }

  bool Skip(std::uint64_t count) {
    if (left() < count) return Stopped(Stop::kEnd);
    if (count <= Buffered()) {
      next_ += count;
    } else {
      position_ = offset() + count;
      next_ = limit_ = buffer_;
    }
    return true;
  }

 private:
  std::size_t Buffered() const { return static_cast<std::size_t>(limit_ - next_); }

  bool Stopped(Stop stop) {
    stop_ = stop;
    return false;
  }

  bool Fill() {
    if (position_ == end_) return Stopped(Stop::kEnd);
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(capacity_, end_ - position_));
    if (!ReadExactly(position_, buffer_, count)) return false;
    position_ += count;
    next_ = buffer_;
    limit_ = buffer_ + count;
    return true;
  }

  bool ReadExactly(std::uint64_t at, unsigned char* out, std::size_t size) {
    const std::optional<Failure> failed = update_patch::ReadExactly(file_, at, out, size);
    if (!failed) return true;
    failure_ = *failed;
    return Stopped(Stop::kReadFailed);
  }

  InputFile& file_;
  unsigned char* const buffer_;
  const std::size_t capacity_;
  const unsigned char* next_ = nullptr;
  const unsigned char* limit_ = nullptr;
  std::uint64_t position_ = 0;  // of the byte after the buffered ones
  std::uint64_t end_ = 0;
  Stop stop_ = Stop::kEnd;
  Failure failure_;
};

// The base, read at the offsets that copies name: a short copy through a few cached blocks, as
// copies near each other share them, a long one straight into the window.
class BaseReader {
 public:
  BaseReader(InputFile& file, unsigned char* blocks) {
    file_ = &file;
    for (std::size_t i = 0; i < kBaseCacheBlocks; ++i)
      blocks_[i].bytes = blocks + i * kBaseCacheBlock;
  }

  void set_size(std::uint64_t size) { size_ = size; }
  Failure failure() const { return failure_; }

  // Within the base's size only.
  bool Copy(std::uint64_t offset, unsigned char* out, std::size_t size) {
    if (size >= kBaseCacheBlock) return ReadExactly(offset, out, size);
    while (size > 0) {
      const Block* block = Find(offset / kBaseCacheBlock);
      if (block == nullptr) return false;
      const auto within = static_cast<std::size_t>(offset % kBaseCacheBlock);
      const std::size_t count = std::min(size, block->size - within);
      std::memcpy(out, block->bytes + within, count);
      out += count;
      offset += count;
      size -= count;
    }
    return true;
  }

 private:
  struct Block {
    unsigned char* bytes = nullptr;
    std::uint64_t index = kMaxU64;  // none
    std::size_t size = 0;
    std::uint64_t used = 0;
  };

  const Block* Find(std::uint64_t index) {
    Block* oldest = &blocks_[0];
    for (Block& block : blocks_) {
      if (block.index == index) {
        block.used = ++uses_;
        return &block;
      }
      if (block.used < oldest->used) oldest = &block;
    }
    const std::uint64_t start = index * kBaseCacheBlock;
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBaseCacheBlock, size_ - start));
    oldest->index = kMaxU64;
    if (!ReadExactly(start, oldest->bytes, size)) return nullptr;
    oldest->index = index;
    oldest->size = size;
    oldest->used = ++uses_;
    return oldest;
  }

  bool ReadExactly(std::uint64_t at, unsigned char* out, std::size_t size) {
    const std::optional<Failure> failed = update_patch::ReadExactly(*file_, at, out, size);
    if (failed) failure_ = *failed;
    return !failed;
  }

  InputFile* file_ = nullptr;
  Block blocks_[kBaseCacheBlocks];
  std::uint64_t uses_ = 0;
  std::uint64_t size_ = 0;
  Failure failure_;
};

// A window's bytes, kept between windows so that the next one can reuse the allocation.
struct WindowBuffer {
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t capacity = 0;

  bool Hold(std::size_t size) {
    // At least a byte, so that the bytes are never null.
    size = std::max<std::size_t>(size, 1);
    if (capacity >= size) return true;
    bytes.reset();
    capacity = 0;
    bytes.reset(new (std::nothrow) unsigned char[size]);
    if (bytes == nullptr) return false;
    capacity = size;
    return true;
  }
};

// Copies `size` bytes from `from` to `to`, further on in `buffer`, as byte after byte would:
// where the two overlap, the bytes between them repeat.
void CopyForward(unsigned char* buffer, std::size_t from, std::size_t to, std::size_t size) {
  std::size_t distance = to - from;
  while (size > 0) {
    const std::size_t count = std::min(size, distance);
    std::memcpy(buffer + to, buffer + from, count);
    to += count;
    size -= count;
    // What lies between `from` and `to` now repeats with the first distance, which divides this
    // one.
    distance += count;
  }
}

class Decoder {
 public:
  Decoder(InputFile& base, const std::string& base_path, InputFile& delta,
          const std::string& delta_path, const DeltaSink& sink, unsigned char* buffers)
      : base_(base),
        base_path_(base_path),
        delta_(delta),
        delta_path_(delta_path),
        sink_(sink),
        header_(delta, buffers, kDeltaHeaderBuffer),
        data_(delta, buffers + kDeltaHeaderBuffer, kDeltaSectionBuffer),
        instructions_(delta, buffers + kDeltaHeaderBuffer + kDeltaSectionBuffer,
                      kDeltaSectionBuffer),
        addresses_(delta, buffers + kDeltaHeaderBuffer + 2 * kDeltaSectionBuffer,
                   kDeltaSectionBuffer),
        base_reader_(base, buffers + kDeltaHeaderBuffer + 3 * kDeltaSectionBuffer) {}

  static constexpr std::size_t kBuffers =
      kDeltaHeaderBuffer + 3 * kDeltaSectionBuffer + kBaseCacheBlocks * kBaseCacheBlock;

  StageResult Run() {
    const Result<std::uint64_t> size = delta_.Size();
    if (!size)
      return StageResult::Failed(StageEnd::ReadFailed, "size", delta_path_, size.failure());
    delta_size_ = *size;
    header_.Start(0, delta_size_);
    if (!ReadHeader()) return result_;
    while (header_.left() > 0) {
      if (!DecodeWindow()) return result_;
      ++window_;
    }
    if (window_ == 0) Refuse("cut short: no window after the header");
    return result_;
  }

 private:
  struct Section {
    Cursor& cursor;
    const char* name;  // "the data section"...
  };

  bool Refuse(std::string what) {
    result_ = StageResult::Refused(StageEnd::Rejected, "delta", delta_path_, std::move(what));
    return false;
  }
  bool RefuseInWindow(const std::string& what) {
    return Refuse("window " + Number(window_) + ": " + what);
  }
  bool DeltaFailed(Failure failure) {
    result_ = StageResult::Failed(StageEnd::ReadFailed, "read", delta_path_, failure);
    return false;
  }
  bool BaseFailed(Failure failure) {
    result_ = StageResult::Failed(StageEnd::ReadFailed, "read", base_path_, failure);
    return false;
  }

  // The file header and the window headers: what ended a read there.
  bool HeaderStopped(const std::string& where) {
    switch (header_.stop()) {
      case Cursor::Stop::kReadFailed:
        return DeltaFailed(header_.failure());
      case Cursor::Stop::kOverflow:
        return Refuse(where + ": an integer over 64 bits");
      case Cursor::Stop::kEnd:
        break;
    }
    return Refuse("cut short in " + where);
  }

  // A section of a window: what ended a read of `what` there.
  bool SectionStopped(const Section& section, const std::string& what) {
    switch (section.cursor.stop()) {
      case Cursor::Stop::kReadFailed:
        return DeltaFailed(section.cursor.failure());
      case Cursor::Stop::kOverflow:
        return RefuseInWindow(std::string("an integer over 64 bits in ") + section.name);
      case Cursor::Stop::kEnd:
        break;
    }
    return RefuseInWindow(std::string(section.name) + " ends inside " + what);
  }

  bool ReadHeader() {
    const std::string where = "the header";
    unsigned char start[5];
    for (unsigned char& byte : start) {
      if (!header_.Byte(byte)) return HeaderStopped(where);
    }
    if (std::memcmp(start, kMagic, sizeof kMagic) != 0) {
      return Refuse("not a VCDIFF delta: it starts with " + Hex(start[0]) + " " + Hex(start[1]) +
                    " " + Hex(start[2]));
    }
    if (start[3] != 0) return Refuse("VCDIFF version " + Hex(start[3]) + " is not supported");
    const unsigned char indicator = start[4];
    if ((indicator & kDecompress) != 0) return Refuse("secondary compression is not supported");
    if ((indicator & kCodeTable) != 0) return Refuse("a custom code table is not supported");
    if ((indicator & ~(kDecompress | kCodeTable | kAppHeader)) != 0) {
      return Refuse("unknown header indicator bits " + Hex(indicator));
    }
    if ((indicator & kAppHeader) != 0) {
      const std::string app_header = "the application header";
      std::uint64_t length = 0;
      if (!header_.Integer(length)) return HeaderStopped(app_header);
      if (!header_.Skip(length)) return HeaderStopped(app_header);
    }
    return true;
  }

  // The window header from the header cursor on, its checks, its instructions run, its bytes
  // handed on; the header cursor then stands after it.
  bool DecodeWindow() {
    std::string where = "window " + Number(window_) + "'s header";
    // The bytes that follow a whole window would be read as another one.
    if (window_ > 0) where += ", " + Number(header_.left()) + " bytes after the last whole window";
    unsigned char indicator = 0;
    if (!header_.Byte(indicator)) return HeaderStopped(where);
    if ((indicator & ~(kSource | kTarget | kAdler32)) != 0) {
      return RefuseInWindow("unknown window indicator bits " + Hex(indicator));
    }
    if ((indicator & (kSource | kTarget)) == (kSource | kTarget)) {
      return RefuseInWindow("both VCD_SOURCE and VCD_TARGET set");
    }
    std::uint64_t segment_size = 0;
    std::uint64_t segment_position = 0;
    if ((indicator & (kSource | kTarget)) != 0 &&
        (!header_.Integer(segment_size) || !header_.Integer(segment_position))) {
      return HeaderStopped(where);
    }
    std::uint64_t encoding_length = 0;
    if (!header_.Integer(encoding_length)) return HeaderStopped(where);
    const std::uint64_t encoding_start = header_.offset();
    std::uint64_t target_size = 0;
    if (!header_.Integer(target_size)) return HeaderStopped(where);
    if (target_size > kMaxTargetWindow) {
      return RefuseInWindow("target window of " + Number(target_size) + " bytes, more than the " +
                            Number(kMaxTargetWindow) + " this decoder holds");
    }
    unsigned char delta_indicator = 0;
    if (!header_.Byte(delta_indicator)) return HeaderStopped(where);
    if ((delta_indicator & kCompressedSections) != 0) {
      return RefuseInWindow("compressed sections (delta indicator " + Hex(delta_indicator) +
                            ") are not supported");
    }
    if (delta_indicator != 0) {
      return RefuseInWindow("unknown delta indicator bits " + Hex(delta_indicator));
    }
    std::uint64_t lengths[3] = {};
    for (std::uint64_t& length : lengths) {
      if (!header_.Integer(length)) return HeaderStopped(where);
    }
    std::uint32_t checksum = 0;
    if ((indicator & kAdler32) != 0) {
      for (int i = 0; i < 4; ++i) {
        unsigned char byte = 0;
        if (!header_.Byte(byte)) return HeaderStopped(where);
        checksum = checksum << 8 | byte;
      }
    }
    const std::uint64_t sections = header_.offset();

    // The sections fill the delta encoding exactly, and lie within the delta.
    std::uint64_t encoding_end = 0;
    if (AddOverflows(encoding_start, encoding_length, encoding_end)) {
      return RefuseInWindow("delta encoding of " + Number(encoding_length) + " bytes past 2^64");
    }
    std::uint64_t ends[3] = {};
    std::uint64_t end = sections;
    for (int i = 0; i < 3; ++i) {
      if (AddOverflows(end, lengths[i], end)) {
        return RefuseInWindow("section lengths past 2^64");
      }
      ends[i] = end;
    }
    if (end != encoding_end) {
      return RefuseInWindow("the section lengths (" + Number(lengths[0]) + ", " +
                            Number(lengths[1]) + ", " + Number(lengths[2]) + ") and " +
                            Number(sections - encoding_start) + " bytes of header make " +
                            Number(end - encoding_start) + ", not the delta encoding's " +
                            Number(encoding_length));
    }
    if (end > delta_size_) {
      const char* cut = delta_size_ < ends[0]   ? "data section"
                        : delta_size_ < ends[1] ? "instructions"
                                                : "addresses";
      return Refuse("cut short in window " + Number(window_) + "'s " + cut);
    }

    if (!TakeSegment(indicator, segment_size, segment_position)) return false;
    std::uint64_t reach = 0;  // of the window's addresses
    if (AddOverflows(segment_size, target_size, reach)) {
      return RefuseInWindow("source segment and target window past 2^64 bytes");
    }
    std::uint64_t total = 0;
    if (AddOverflows(written_, target_size, total)) {
      return RefuseInWindow("the target runs past 2^64 bytes");
    }
    const auto size = static_cast<std::size_t>(target_size);
    if (!window_bytes_.Hold(size)) {
      // No memory for the window: nothing the stream did wrong, and nothing to read it into.
      return DeltaFailed(Failure{FailureKind::Other, 0});
    }
    data_.Start(sections, ends[0]);
    instructions_.Start(ends[0], ends[1]);
    addresses_.Start(ends[1], ends[2]);
    if (!RunInstructions(size)) return false;
    if ((indicator & kAdler32) != 0) {
      Adler32 adler;
      adler.Add(window_bytes_.bytes.get(), size);
      const std::uint32_t decoded = adler.value();
      if (decoded != checksum) {
        return RefuseInWindow("Adler-32 differs: " + Hex(checksum, 8) + " in the delta, " +
                              Hex(decoded, 8) + " decoded");
      }
    }
    if (size > 0) {
      StageResult passed = sink_(window_bytes_.bytes.get(), size);
      if (passed.end != StageEnd::Staged) {
        result_ = std::move(passed);
        return false;
      }
    }
    last_start_ = written_;
    written_ = total;
    header_.Start(encoding_end, delta_size_);
    return true;
  }

  // The segment that copies below the target window come from: in the base, or in the target
  // so far, which must lie in the window before, the one target window this decoder keeps.
  bool TakeSegment(unsigned char indicator, std::uint64_t size, std::uint64_t position) {
    segment_size_ = size;
    segment_position_ = position;
    in_previous_ = false;
    std::uint64_t end = 0;
    const bool overflows = AddOverflows(position, size, end);
    if ((indicator & kSource) != 0) {
      if (!base_size_known_) {
        const Result<std::uint64_t> base_size = base_.Size();
        if (!base_size) {
          result_ =
              StageResult::Failed(StageEnd::ReadFailed, "size", base_path_, base_size.failure());
          return false;
        }
        base_size_ = *base_size;
        base_size_known_ = true;
        base_reader_.set_size(base_size_);
      }
      if (overflows || end > base_size_) {
        return RefuseInWindow("source segment of " + Number(size) + " bytes at " +
                              Number(position) + " past the base's " + Number(base_size_) +
                              " bytes");
      }
    } else if ((indicator & kTarget) != 0) {
      if (overflows || end > written_) {
        return RefuseInWindow("target segment of " + Number(size) + " bytes at " +
                              Number(position) + " past the " + Number(written_) +
                              " bytes decoded so far");
      }
      if (size > 0 && position < last_start_) {
        return RefuseInWindow("target segment at " + Number(position) +
                              " before the previous window, which starts at " +
                              Number(last_start_) + ": this decoder keeps that one alone");
      }
      // The window before becomes the segment; its buffer is the one this window reuses
      // otherwise.
      std::swap(window_bytes_, previous_bytes_);
      in_previous_ = true;
      segment_offset_ = size > 0 ? static_cast<std::size_t>(position - last_start_) : 0;
    }
    return true;
  }

  // Copies below the target window: from the base, or from the window before.
  bool CopySegment(std::uint64_t address, unsigned char* out, std::size_t size) {
    if (in_previous_) {
      std::memcpy(out, previous_bytes_.bytes.get() + segment_offset_ + address, size);
      return true;
    }
    if (!base_reader_.Copy(segment_position_ + address, out, size)) {
      return BaseFailed(base_reader_.failure());
    }
    return true;
  }

  // Copies `size` bytes from `address` on, in the segment or the window so far, to `at` in the
  // window.
  bool Copy(std::uint64_t address, std::size_t at, std::size_t size) {
    unsigned char* const out = window_bytes_.bytes.get();
    std::size_t from_segment = 0;
    if (address < segment_size_) {
      from_segment =
          static_cast<std::size_t>(std::min<std::uint64_t>(size, segment_size_ - address));
      if (!CopySegment(address, out + at, from_segment)) return false;
    }
    if (from_segment < size) {
      const std::uint64_t start = address + from_segment - segment_size_;
      CopyForward(out, static_cast<std::size_t>(start), at + from_segment, size - from_segment);
    }
    return true;
  }

  // Runs the window's instructions into its bytes. The address caches start empty in every
  // window, as the encoder's did.
  bool RunInstructions(std::size_t size) {
    const Section data{data_, "the data section"};
    const Section instructions{instructions_, "the instruction section"};
    const Section addresses{addresses_, "the address section"};
    unsigned char* const out = window_bytes_.bytes.get();
    const std::uint64_t segment = segment_size_;
    std::uint64_t near[kNear] = {};
    std::uint64_t same[kSame * 256] = {};
    unsigned next_near = 0;
    std::size_t done = 0;
    while (instructions_.left() > 0) {
      unsigned char index = 0;
      if (!instructions_.Byte(index)) return SectionStopped(instructions, "an instruction");
      const Code& code = kDefaultCodes.codes[index];
      for (const Instruction& instruction : {code.first, code.second}) {
        if (instruction.type == kNoop) continue;
        std::uint64_t count = instruction.size;
        if (count == 0 && !instructions_.Integer(count)) {
          return SectionStopped(instructions,
                                std::string(WithArticle(instruction.type)) + "'s size");
        }
        if (count > size - done) {
          return RefuseInWindow(std::string(TypeName(instruction.type)) + " of " + Number(count) +
                                " bytes at " + Number(done) + " past the window's " + Number(size) +
                                " bytes");
        }
        const auto n = static_cast<std::size_t>(count);
        if (instruction.type == kAdd) {
          if (!data_.Read(out + done, n)) {
            return SectionStopped(data, "an ADD of " + Number(n) + " bytes");
          }
        } else if (instruction.type == kRun) {
          unsigned char byte = 0;
          if (!data_.Byte(byte)) return SectionStopped(data, "a RUN");
          std::memset(out + done, byte, n);
        } else {
          std::uint64_t address = 0;
          const std::uint64_t here = segment + done;
          const unsigned mode = instruction.mode;
          if (mode >= 2 + kNear) {
            unsigned char byte = 0;
            if (!addresses_.Byte(byte)) return SectionStopped(addresses, "a COPY's address");
            address = same[(mode - 2 - kNear) * 256 + byte];
          } else {
            std::uint64_t value = 0;
            if (!addresses_.Integer(value)) return SectionStopped(addresses, "a COPY's address");
            if (mode == 0) {
              address = value;
            } else if (mode == 1) {
              if (value > here) {
                return RefuseInWindow("COPY from " + Number(value) + " bytes back of " +
                                      Number(here) + ", before the start");
              }
              address = here - value;
            } else if (AddOverflows(near[mode - 2], value, address)) {
              return RefuseInWindow("COPY address past 2^64");
            }
          }
          if (address >= here) {
            return RefuseInWindow("COPY address " + Number(address) + " past the " + Number(here) +
                                  " bytes it can reach");
          }
          near[next_near] = address;
          next_near = (next_near + 1) % kNear;
          same[address % (kSame * 256)] = address;
          if (!Copy(address, done, n)) return false;
        }
        done += n;
      }
    }
    if (done != size) {
      return RefuseInWindow("the instructions make " + Number(done) + " of the window's " +
                            Number(size) + " bytes");
    }
    if (data_.left() > 0) {
      return RefuseInWindow(Number(data_.left()) + " bytes of the data section left over");
    }
    if (addresses_.left() > 0) {
      return RefuseInWindow(Number(addresses_.left()) + " bytes of the address section left over");
    }
    return true;
  }

  InputFile& base_;
  const std::string& base_path_;
  InputFile& delta_;
  const std::string& delta_path_;
  const DeltaSink& sink_;
  Cursor header_;
  Cursor data_;
  Cursor instructions_;
  Cursor addresses_;
  BaseReader base_reader_;
  StageResult result_;
  std::uint64_t delta_size_ = 0;
  std::uint64_t base_size_ = 0;
  bool base_size_known_ = false;
  std::uint64_t window_ = 0;   // the window being decoded, from 0
  std::uint64_t written_ = 0;  // target bytes handed on
  // Where the last window starts in the target; it ends at written_.
  std::uint64_t last_start_ = 0;
  // This window's segment.
  std::uint64_t segment_size_ = 0;
  std::uint64_t segment_position_ = 0;
  bool in_previous_ = false;
  std::size_t segment_offset_ = 0;  // in the window before, for a target segment
  WindowBuffer window_bytes_;
  WindowBuffer previous_bytes_;
};

}  // namespace

StageResult ApplyDelta(InputFile& base, const std::string& base_path, InputFile& delta,
                       const std::string& delta_path, const DeltaSink& sink) {
  const std::unique_ptr<unsigned char[]> buffers(
      new (std::nothrow) unsigned char[Decoder::kBuffers]);
  if (buffers == nullptr) {
    return StageResult::Failed(StageEnd::ReadFailed, "read", delta_path, {FailureKind::Other, 0});
  }
  Decoder decoder(base, base_path, delta, delta_path, sink, buffers.get());
  return decoder.Run();
}

}  // namespace update_patch
