// VCDIFF streams (RFC 3284) written by hand with the default code table, so that a test can
// make every instruction, every address mode and every header field deliberately, and wrongly
// where it means to. Free of GoogleTest, so the fuzzers use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace update_patch::test::vcdiff {

// The address modes of the default table.
enum Mode : unsigned {
  kSelf = 0,
  kHere = 1,
  kNear0 = 2,  // up to kNear0 + 3
  kSame0 = 6,  // up to kSame0 + 2
};

// A base-128 integer, its most significant digit first.
inline std::string Integer(std::uint64_t value) {
  std::string digits(1, static_cast<char>(value & 0x7F));
  for (value >>= 7; value != 0; value >>= 7) {
    digits.insert(digits.begin(), static_cast<char>(0x80 | (value & 0x7F)));
  }
  return digits;
}

// Adler-32 a byte at a time, as its definition has it.
inline std::uint32_t Adler32(const std::string& bytes) {
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (const char byte : bytes) {
    a = (a + static_cast<unsigned char>(byte)) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

// The codes of the default table (RFC 3284, section 5.6): a size of 0 in the table means that
// the size follows in the instructions.
inline unsigned char RunCode() { return 0; }
// ADD of 1 to 17 bytes, or of a size that follows (0).
inline unsigned char AddCode(unsigned size) { return static_cast<unsigned char>(1 + size); }
// COPY of 4 to 18 bytes, or of a size that follows (0).
inline unsigned char CopyCode(unsigned size, unsigned mode) {
  return static_cast<unsigned char>(19 + 16 * mode + (size == 0 ? 0 : size - 3));
}
// ADD of 1 to 4 bytes, then COPY of 4 to 6 bytes (modes 0 to 5) or of 4 (modes 6 to 8).
inline unsigned char AddCopyCode(unsigned add, unsigned copy, unsigned mode) {
  if (mode < 6) return static_cast<unsigned char>(163 + 12 * mode + 3 * (add - 1) + (copy - 4));
  return static_cast<unsigned char>(235 + 4 * (mode - 6) + (add - 1));
}
// COPY of 4 bytes, then ADD of 1.
inline unsigned char CopyAddCode(unsigned mode) { return static_cast<unsigned char>(247 + mode); }

// The file header: the magic, the version, the indicator, and an application header when given.
inline std::string FileHeader(std::optional<std::string> app_header = std::nullopt,
                              unsigned char version = 0, unsigned char indicator = 0) {
  std::string header = "\xD6\xC3\xC4";
  header += static_cast<char>(version);
  header += static_cast<char>(indicator | (app_header ? 0x04 : 0));
  if (app_header) header += Integer(app_header->size()) + *app_header;
  return header;
}

// One window: its instructions, each into its sections, and its header fields, each as the
// instructions make it unless a test sets it.
class Window {
 public:
  Window& Source(std::uint64_t size, std::uint64_t position) {
    return Segment(0x01, size, position);
  }
  Window& Target(std::uint64_t size, std::uint64_t position) {
    return Segment(0x02, size, position);
  }

  // With a code of its own size where the table has one.
  Window& Add(const std::string& bytes) {
    if (bytes.size() >= 1 && bytes.size() <= 17) {
      Code(AddCode(static_cast<unsigned>(bytes.size())));
    } else {
      Code(AddCode(0)).Size(bytes.size());
    }
    return Data(bytes);
  }
  Window& Run(std::uint64_t size, char byte) {
    return Code(RunCode()).Size(size).Data(std::string(1, byte));
  }
  // `address` as the mode encodes it: the address itself, how far back from here, what to add
  // to a near slot, or the byte that picks a same slot.
  Window& Copy(std::uint64_t size, unsigned mode, std::uint64_t address) {
    if (size >= 4 && size <= 18) {
      Code(CopyCode(static_cast<unsigned>(size), mode));
    } else {
      Code(CopyCode(0, mode)).Size(size);
    }
    return CopyAddress(mode, address);
  }
  Window& AddCopy(const std::string& added, unsigned copy_size, unsigned mode,
                  std::uint64_t address) {
    Code(AddCopyCode(static_cast<unsigned>(added.size()), copy_size, mode)).Data(added);
    return CopyAddress(mode, address);
  }
  Window& CopyAdd(unsigned mode, std::uint64_t address, char added) {
    Code(CopyAddCode(mode));
    CopyAddress(mode, address);
    return Data(std::string(1, added));
  }

  // The sections' bytes as they are.
  Window& Code(unsigned char code) {
    instructions_ += static_cast<char>(code);
    return *this;
  }
  Window& Size(std::uint64_t size) {
    instructions_ += Integer(size);
    return *this;
  }
  Window& Instructions(const std::string& bytes) {
    instructions_ += bytes;
    return *this;
  }
  Window& Data(const std::string& bytes) {
    data_ += bytes;
    return *this;
  }
  Window& Addresses(const std::string& bytes) {
    addresses_ += bytes;
    return *this;
  }

  // Header fields set by hand; the indicator's bits are added to those of the segment and
  // the checksum.
  Window& Indicator(unsigned char bits) {
    indicator_ |= bits;
    return *this;
  }
  Window& TargetSize(std::uint64_t size) {
    target_size_ = size;
    return *this;
  }
  Window& DeltaIndicator(unsigned char indicator) {
    delta_indicator_ = indicator;
    return *this;
  }
  Window& Lengths(std::uint64_t data, std::uint64_t instructions, std::uint64_t addresses) {
    lengths_ = {data, instructions, addresses};
    return *this;
  }
  Window& EncodingLength(std::uint64_t length) {
    encoding_length_ = length;
    return *this;
  }
  Window& Checksum(std::uint32_t checksum) {
    checksum_ = checksum;
    return *this;
  }
  Window& NoChecksum() {
    with_checksum_ = false;
    return *this;
  }

  // The window that makes `target`: its size and Adler-32 are those of `target` unless set.
  std::string Encode(const std::string& target) const {
    std::string encoding = Integer(target_size_ ? *target_size_ : target.size());
    encoding += static_cast<char>(delta_indicator_);
    const Lengths3 lengths =
        lengths_ ? *lengths_ : Lengths3{data_.size(), instructions_.size(), addresses_.size()};
    encoding += Integer(lengths.data) + Integer(lengths.instructions) + Integer(lengths.addresses);
    if (with_checksum_) {
      const std::uint32_t checksum = checksum_ ? *checksum_ : Adler32(target);
      for (int shift = 24; shift >= 0; shift -= 8) encoding += static_cast<char>(checksum >> shift);
    }
    encoding += data_ + instructions_ + addresses_;
    std::string window(1, static_cast<char>(indicator_ | (with_checksum_ ? 0x04 : 0)));
    if (segment_) window += Integer(segment_->size) + Integer(segment_->position);
    window += Integer(encoding_length_ ? *encoding_length_ : encoding.size());
    return window + encoding;
  }

 private:
  struct Lengths3 {
    std::uint64_t data, instructions, addresses;
  };
  struct SegmentField {
    std::uint64_t size, position;
  };

  Window& Segment(unsigned char indicator, std::uint64_t size, std::uint64_t position) {
    indicator_ |= indicator;
    segment_ = SegmentField{size, position};
    return *this;
  }
  Window& CopyAddress(unsigned mode, std::uint64_t address) {
    if (mode >= kSame0) {
      addresses_ += static_cast<char>(address);
    } else {
      addresses_ += Integer(address);
    }
    return *this;
  }

  std::string data_, instructions_, addresses_;
  unsigned char indicator_ = 0;
  unsigned char delta_indicator_ = 0;
  bool with_checksum_ = true;
  std::optional<SegmentField> segment_;
  std::optional<std::uint64_t> target_size_;
  std::optional<Lengths3> lengths_;
  std::optional<std::uint64_t> encoding_length_;
  std::optional<std::uint32_t> checksum_;
};

}  // namespace update_patch::test::vcdiff
