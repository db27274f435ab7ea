// The VCDIFF decoder (delta/vcdiff.cpp): what xdelta3 encodes decodes to its target exactly;
// every instruction, address mode and kind of window written by hand; every malformed or cut
// stream refused with words that say what is wrong; failed reads and a failing sink; the base
// and the delta read in small pieces, never whole.
#include "delta/vcdiff.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/posix_files.h"
#include "support/memory_file.h"
#include "support/native_deltas.h"
#include "support/temp_dir.h"
#include "support/vcdiff_writer.h"

namespace update_patch {
namespace {

using test::vcdiff::AddCode;
using test::vcdiff::CopyCode;
using test::vcdiff::FileHeader;
using test::vcdiff::Integer;
using test::vcdiff::kHere;
using test::vcdiff::kNear0;
using test::vcdiff::kSame0;
using test::vcdiff::kSelf;
using test::vcdiff::RunCode;
using test::vcdiff::Window;

constexpr char kBasePath[] = "/installed/data.pac";
constexpr char kDeltaPath[] = "/updater/data.pac.0123456789abcdef.vcdiff";
constexpr std::uint64_t kMaxU64 = ~std::uint64_t{0};

// Pseudo-random bytes, so that xdelta3 finds no matches but the ones a case makes.
std::string RandomBytes(std::size_t size, std::uint64_t seed) {
  std::string bytes(size, '\0');
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull | 1;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state >> 32);
  }
  return bytes;
}

std::string Stream(const std::vector<std::string>& windows,
                   const std::string& header = FileHeader()) {
  std::string stream = header;
  for (const std::string& window : windows) stream += window;
  return stream;
}

// What a decode gave: its result, the bytes handed to the sink, and in how many calls.
struct Decoded {
  StageResult result;
  std::string target;
  int windows = 0;
};

Decoded Decode(InputFile& base, InputFile& delta) {
  Decoded decoded;
  decoded.result = ApplyDelta(base, kBasePath, delta, kDeltaPath,
                              [&decoded](const unsigned char* data, std::size_t size) {
                                decoded.target.append(reinterpret_cast<const char*>(data), size);
                                ++decoded.windows;
                                return StageResult{};
                              });
  return decoded;
}

Decoded DecodeBytes(const std::string& base, const std::string& delta) {
  test::MemoryFile base_file(base);
  test::MemoryFile delta_file(delta);
  return Decode(base_file, delta_file);
}

std::string Describe(const StageResult& result) {
  return "end " + std::to_string(static_cast<int>(result.end)) + ", " + result.failed.call + " " +
         result.failed.path + ": " + result.failed.Described();
}

std::unique_ptr<InputFile> OpenOrFail(PosixFiles& files, const std::string& path) {
  Result<std::unique_ptr<InputFile>> opened = files.OpenRead(path);
  EXPECT_TRUE(opened) << path;
  return opened.Take();
}

class VcdiffTest : public ::testing::Test {
 protected:
  // Writes the base and the target, encodes with xdelta3, and decodes from the files.
  Decoded EncodeAndDecode(const std::string& base, const std::string& target,
                          const std::vector<std::string>& options, std::string* delta_bytes) {
    test::WriteBytes(dir_ / "base", base);
    test::WriteBytes(dir_ / "target", target);
    ::unlink((dir_ / "delta").c_str());
    EXPECT_TRUE(test::EncodeWithXdelta3(dir_ / "base", dir_ / "target", dir_ / "delta", options))
        << "xdelta3 -e failed";
    *delta_bytes = test::ReadBytes(dir_ / "delta");
    PosixFiles files;
    const std::unique_ptr<InputFile> base_file = OpenOrFail(files, dir_ / "base");
    const std::unique_ptr<InputFile> delta_file = OpenOrFail(files, dir_ / "delta");
    if (!base_file || !delta_file) return {};
    return Decode(*base_file, *delta_file);
  }

  test::TempDir dir_;
};

void ExpectDecodedTo(const Decoded& decoded, const std::string& target) {
  EXPECT_EQ(decoded.result.end, StageEnd::Staged) << Describe(decoded.result);
  EXPECT_EQ(decoded.target.size(), target.size());
  // Not EXPECT_EQ: a difference of megabytes would be printed whole.
  EXPECT_TRUE(decoded.target == target);
  if (decoded.target != target && decoded.target.size() == target.size()) {
    const auto mismatch = std::mismatch(target.begin(), target.end(), decoded.target.begin());
    ADD_FAILURE() << "first difference at " << (mismatch.first - target.begin());
  }
}

// --- What xdelta3 makes -----------------------------------------------------------------------

struct Xdelta3Case {
  const char* what;
  std::string base;
  std::function<std::string(const std::string& base)> target;
  std::vector<std::string> options = {"-A"};
  bool several_windows = false;
};

std::string Without(std::string bytes, std::size_t at, std::size_t count) {
  return bytes.erase(at, count);
}

TEST_F(VcdiffTest, DeltasOfXdelta3DecodeToTheirTargets) {
  const std::string base = RandomBytes(1 << 20, 1);
  const std::string fresh = RandomBytes(5000, 2);
  const std::string nine_mib = RandomBytes(9 << 20, 3);
  const Xdelta3Case cases[] = {
      {"empty base", "", [&](const std::string&) { return RandomBytes(100000, 4); }},
      {"empty target", base, [](const std::string&) { return std::string(); }},
      {"both empty", "", [](const std::string&) { return std::string(); }},
      {"identical files", base, [](const std::string& b) { return b; }},
      {"insertion at the start", base, [&](const std::string& b) { return fresh + b; }},
      {"insertion in the middle", base,
       [&](const std::string& b) { return b.substr(0, 300001) + fresh + b.substr(300001); }},
      {"insertion at the end", base, [&](const std::string& b) { return b + fresh; }},
      {"deletions", base,
       [](const std::string& b) {
         return Without(Without(Without(b, 900000, 7), 500000, 30000), 0, 1);
       }},
      {"replaced blocks", base,
       [&](const std::string& b) {
         std::string t = b;
         for (std::size_t at = 1000; at + 100 < t.size(); at += 97003)
           t.replace(at, 100, fresh, at % 4000, 100);
         return t;
       }},
      {"long runs", base,
       [](const std::string& b) {
         return std::string(200000, 'x') + b.substr(0, 1000) + std::string(70000, '\0') +
                b.substr(5000);
       }},
      {"copies that overlap their output", "abc",
       [&](const std::string&) {
         std::string t;
         for (int i = 0; i < 50000; ++i) t += "abcdefg";
         return fresh.substr(0, 3) + t + fresh;
       }},
      {"a reordered base", base,
       [](const std::string& b) {
         return b.substr(700000) + b.substr(200000, 500000) + b.substr(0, 200000);
       }},
      {"a target over 8 MiB: two windows",
       nine_mib,
       [&](const std::string& b) { return b.substr(0, 4 << 20) + fresh + b.substr(4 << 20); },
       {"-A"},
       true},
      {"windows of 64 KiB (-W)",
       base,
       [&](const std::string& b) { return b.substr(0, 500000) + fresh + b.substr(500000); },
       {"-A", "-W", "65536"},
       true},
      {"without Adler-32 (-n)",
       base,
       [&](const std::string& b) { return fresh + b; },
       {"-A", "-n", "-W", "65536"},
       true},
      {"with xdelta3's application header",
       base,
       [&](const std::string& b) { return b + fresh; },
       {}},
  };
  for (const Xdelta3Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = c.target(c.base);
    std::string delta;
    const Decoded decoded = EncodeAndDecode(c.base, target, c.options, &delta);
    ExpectDecodedTo(decoded, target);
    if (c.several_windows) {
      EXPECT_GT(decoded.windows, 1);
    }
    // The case makes the stream it claims: an application header without -A, the first
    // window's checksum unless -n.
    ASSERT_GT(delta.size(), 5u);
    const bool app_header = (delta[4] & 0x04) != 0;
    EXPECT_EQ(app_header, c.options.empty());
    if (!app_header) {
      const bool no_checksum =
          std::find(c.options.begin(), c.options.end(), "-n") != c.options.end();
      EXPECT_EQ((delta[5] & 0x04) != 0, !no_checksum);
    }
  }
}

// --- Streams written by hand ------------------------------------------------------------------

struct HandCase {
  std::string what;
  std::string base;
  std::string delta;
  std::string target;
};

// Four COPYs of 4 bytes that fill the near slots with 100, 300, 600 and 1400, and the same
// slots 100, 300, 600 and 632 (1400) with them; then what the copy of each mode refers to.
constexpr std::uint64_t kSlots[] = {100, 300, 600, 1400};

struct ModeCopy {
  unsigned mode;
  std::uint64_t address;  // what the copy reads from
  std::uint64_t encoded;  // as the mode writes it; for here, how far back of here
};

std::vector<ModeCopy> CopiesOfEachMode(std::uint64_t here) {
  std::vector<ModeCopy> copies = {{kSelf, 777, 777}, {kHere, 1900, here - 1900}};
  for (unsigned slot = 0; slot < 4; ++slot) copies.push_back({kNear0 + slot, kSlots[slot] + 9, 9});
  copies.push_back({kSame0, 100, 100});
  copies.push_back({kSame0 + 1, 300, 300 - 256});
  copies.push_back({kSame0 + 2, 1400, 1400 % 768 - 512});
  return copies;
}

Window WithSlotsFilled(const std::string& base, std::string& target) {
  Window window;
  window.Source(base.size(), 0);
  for (const std::uint64_t slot : kSlots) {
    window.Copy(4, kSelf, slot);
    target += base.substr(slot, 4);
  }
  return window;
}

std::vector<HandCase> InstructionCases() {
  const std::string base = RandomBytes(2048, 5);
  const std::string header = FileHeader();
  std::vector<HandCase> cases;
  const auto add = [&](std::string what, const std::string& case_base,
                       const std::vector<std::pair<Window, std::string>>& windows,
                       const std::string& case_header) {
    std::string delta = case_header;
    std::string target;
    for (const auto& [window, bytes] : windows) {
      delta += window.Encode(bytes);
      target += bytes;
    }
    cases.push_back({std::move(what), case_base, delta, target});
  };
  const auto one = [&](std::string what, const Window& window, const std::string& target,
                       const std::string& case_base = "") {
    add(std::move(what), case_base, {{window, target}}, header);
  };

  one("ADD with a size of its own", Window().Add("hello"), "hello");
  one("ADD of 17 bytes, the longest with a size of its own", Window().Add("0123456789abcdefg"),
      "0123456789abcdefg");
  one("ADD of a size that follows",
      Window().Code(AddCode(0)).Size(3).Data("abc").Add(std::string(300, 'q')),
      "abc" + std::string(300, 'q'));
  {
    const std::string long_add = RandomBytes(150000, 6);
    std::string many;
    Window window;
    // Short ADDs up to past the end of the data section's first buffer, then long ones.
    for (int i = 0; i < 7000; ++i) {
      const std::string bytes = long_add.substr(i, 1 + i % 17);
      window.Add(bytes);
      many += bytes;
    }
    window.Add(long_add).Add("z");
    one("ADDs short and longer than the data section's buffer", window, many + long_add + "z");
  }
  one("RUN", Window().Run(1000, 'z').Run(1, '\0'), std::string(1000, 'z') + '\0');

  const char* const kinds[] = {"COPY", "ADD then COPY", "COPY then ADD"};
  for (int kind = 0; kind < 3; ++kind) {
    for (std::size_t i = 0; i < 9; ++i) {
      std::string target;
      Window window = WithSlotsFilled(base, target);
      const std::string added = kind == 1 ? std::string("+-*").substr(0, 1 + i % 3) : "";
      const std::uint64_t here = base.size() + target.size() + added.size();
      const ModeCopy copy = CopiesOfEachMode(here)[i];
      if (kind == 0) {
        window.Copy(11, copy.mode, copy.encoded);
        target += base.substr(copy.address, 11);
      } else if (kind == 1) {
        const unsigned size = copy.mode < kSame0 ? 4 + i % 3 : 4;
        window.AddCopy(added, size, copy.mode, copy.encoded);
        target += added + base.substr(copy.address, size);
      } else {
        window.CopyAdd(copy.mode, copy.encoded, '!');
        target += base.substr(copy.address, 4) + "!";
      }
      one(std::string(kinds[kind]) + ", mode " + std::to_string(copy.mode), window, target, base);
    }
  }
  {
    std::string target;
    Window window = WithSlotsFilled(base, target);
    // The fifth address takes the first near slot again.
    window.Copy(4, kSelf, 1000).Copy(5, kNear0, 3).Copy(5, kNear0 + 1, 3);
    target += base.substr(1000, 4) + base.substr(1003, 5) + base.substr(1006, 5);
    one("COPY of a size that follows, near slots taken in turn", window.Copy(100, kSelf, 5),
        target + base.substr(5, 100), base);
  }
  one("COPY from the target so far", Window().Add("0123456789").Copy(5, kSelf, 2),
      "0123456789"
      "23456");
  std::string repeated;
  for (int i = 0; i < 34; ++i) repeated += "abc"[i % 3];
  one("COPY overlapping its output, 3 bytes back", Window().Add("abc").Copy(31, kHere, 3),
      repeated);
  one("COPY overlapping its output, 1 byte back", Window().Add("q").Copy(1000, kSelf, 0),
      std::string(1001, 'q'));
  one("COPY from the segment on into the target",
      Window().Source(10, 0).Add("XYZ").Copy(8, kSelf, 6),
      "XYZ" + base.substr(6, 4) + "XYZ" + base.substr(6, 1), base);
  one("source segment at an offset",
      Window().Source(100, 500).Copy(10, kSelf, 0).Copy(4, kHere, 110),
      base.substr(500, 10) + base.substr(500, 4), base);
  one("COPY across two of the base's cached blocks", Window().Source(3, 65534).Copy(3, kSelf, 0),
      RandomBytes(70000, 8).substr(65534, 3), RandomBytes(70000, 8));
  {
    const std::string large = RandomBytes(300000, 9);
    one("COPYs of the base longer than a cached block",
        Window().Source(large.size(), 0).Copy(200000, kSelf, 1).Copy(70000, kSelf, 230000),
        large.substr(1, 200000) + large.substr(230000, 70000), large);
  }
  one("no Adler-32", Window().NoChecksum().Add("unchecked"), "unchecked");
  one("an empty window: an empty target", Window(), "");
  add("an application header, skipped", "", {{Window().Add("after it"), "after it"}},
      FileHeader(std::string("target//base/")));
  add("an empty application header", "", {{Window().Add("after it"), "after it"}},
      FileHeader(std::string()));
  {
    // Each window starts with empty caches: near and same slots are 0 again.
    std::string first;
    Window filled = WithSlotsFilled(base, first);
    add("caches set back for each window, an empty window between", base,
        {{filled, first},
         {Window(), ""},
         {Window().Source(base.size(), 0).Copy(4, kNear0 + 1, 10).Copy(4, kSame0 + 2, 0),
          base.substr(10, 4) + base.substr(0, 4)},
         {Window().Add("no segment"), "no segment"}},
        header);
  }
  add("VCD_TARGET: a segment of the window before", "",
      {{Window().Add("hello world, "), "hello world, "},
       {Window().Target(5, 6).Copy(5, kSelf, 0).Add("!").Copy(4, kSelf, 5), "world!worl"}},
      header);
  add("VCD_TARGET windows in a row, each on the one before", base,
      {{Window().Source(base.size(), 0).Copy(200, kSelf, 0), base.substr(0, 200)},
       {Window().Target(100, 50).Copy(100, kSelf, 0).Add("ab"), base.substr(50, 100) + "ab"},
       {Window().Target(52, 250).Copy(52, kSelf, 0).Copy(8, kHere, 104),
        base.substr(100, 50) + "ab" + base.substr(100, 8)},
       {Window().Source(10, 7).Copy(10, kSelf, 0), base.substr(7, 10)},
       {Window().Target(0, 362), ""}},
      header);
  return cases;
}

TEST(VcdiffHandMadeTest, EveryInstructionModeAndWindowKind) {
  for (const HandCase& c : InstructionCases()) {
    SCOPED_TRACE(c.what);
    ExpectDecodedTo(DecodeBytes(c.base, c.delta), c.target);
  }
}

// A checksum over a window of each length around the rows (32 bytes) and blocks (173 rows)
// in which the sums are taken, and zlib's own block (5552 bytes), of the bytes that make them
// largest: a sum that overflows differs from the writer's byte-by-byte one.
TEST(VcdiffHandMadeTest, Adler32OfWindowsOfEveryLength) {
  for (const std::size_t size :
       {1u, 31u, 32u, 33u, 5535u, 5536u, 5537u, 5551u, 5552u, 5553u, 3u * 5536u + 17u, 1u << 20}) {
    SCOPED_TRACE(size);
    for (const char byte : {'\xFF', '\x01'}) {
      const std::string target = std::string(size, byte);
      ExpectDecodedTo(DecodeBytes("", FileHeader() + Window().Run(size, byte).Encode(target)),
                      target);
    }
    const std::string random = RandomBytes(size, size);
    ExpectDecodedTo(DecodeBytes("", FileHeader() + Window().Add(random).Encode(random)), random);
  }
}

// A base over 4 GiB, as a sparse file: segments and addresses past 2^32, copies short and long.
TEST_F(VcdiffTest, BaseOver4GiB) {
  const std::uint64_t four_gib = std::uint64_t{1} << 32;
  const std::string path = dir_ / "large_base";
  const std::string tail = RandomBytes(200000, 10);
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(four_gib + (1 << 20))), 0);
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(four_gib + 4096)),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
  }
  const std::string target = tail.substr(5, 10) + tail.substr(0, 100000) + tail.substr(99, 50) +
                             std::string(20, '\0') + tail.substr(1000, 8);
  const std::string delta = Stream({
      Window()
          .Source(1 << 20, four_gib)
          .Copy(10, kSelf, 4096 + 5)
          .Copy(100000, kSelf, 4096)
          .Encode(tail.substr(5, 10) + tail.substr(0, 100000)),
      Window()
          .Source(four_gib + (1 << 20), 0)
          .Copy(50, kSelf, four_gib + 4096 + 99)
          .Copy(20, kHere, 1 << 20)
          .Copy(8, kNear0, 1000 - 99)
          .Encode(tail.substr(99, 50) + std::string(20, '\0') + tail.substr(1000, 8)),
  });
  PosixFiles files;
  const std::unique_ptr<InputFile> base_file = OpenOrFail(files, path);
  ASSERT_TRUE(base_file);
  test::CountingFile base(*base_file);
  test::MemoryFile delta_file(delta);
  ExpectDecodedTo(Decode(base, delta_file), target);
  // Read at the copies alone.
  EXPECT_LT(base.bytes_read(), 100000u + 8 * kBaseCacheBlock);
}

// --- Streams refused --------------------------------------------------------------------------

struct Refusal {
  std::string what;
  std::string base;
  std::string delta;
  std::string words;  // a part of them
  int windows = 0;    // handed on before
};

std::string Valid(const std::string& text = "valid") { return Window().Add(text).Encode(text); }

std::vector<Refusal> Refusals() {
  const std::string header = FileHeader();
  const std::string base(100, 'b');
  const std::string over_64_bits = std::string(9, '\xFF') + '\x7F';
  std::vector<Refusal> cases = {
      {"an empty file", "", "", "cut short in the header"},
      {"a cut header", "", header.substr(0, 4), "cut short in the header"},
      {"bad magic", "", "\xD6\xC3\xC5" + header.substr(3) + Valid(), "not a VCDIFF delta"},
      {"another version", "", FileHeader(std::nullopt, 1) + Valid(),
       "VCDIFF version 0x01 is not supported"},
      {"secondary compression", "", FileHeader(std::nullopt, 0, 0x01) + "\x02" + Valid(),
       "secondary compression is not supported"},
      {"a custom code table", "", FileHeader(std::nullopt, 0, 0x02) + Integer(3) + "\x04\x03x",
       "a custom code table is not supported"},
      {"unknown header indicator bits", "", FileHeader(std::nullopt, 0, 0x08) + Valid(),
       "unknown header indicator bits 0x08"},
      {"a cut application header", "", header.substr(0, 4) + "\x04" + Integer(100) + "abc",
       "cut short in the application header"},
      {"no window", "", header, "no window after the header"},
      {"both VCD_SOURCE and VCD_TARGET", base,
       header + Window().Source(1, 0).Indicator(0x02).Add("x").Encode("x"),
       "window 0: both VCD_SOURCE and VCD_TARGET set"},
      {"unknown window indicator bits", "", header + Window().Indicator(0x08).Encode(""),
       "window 0: unknown window indicator bits 0x0c"},
      {"a source segment past the base's end", base,
       header + Window().Source(50, 60).Copy(4, kSelf, 0).Encode(base.substr(60, 4)),
       "window 0: source segment of 50 bytes at 60 past the base's 100 bytes"},
      {"a source segment of no base", "", header + Window().Source(1, 0).Encode(""),
       "past the base's 0 bytes"},
      {"a source segment at 2^64 - 1", base, header + Window().Source(2, kMaxU64).Encode(""),
       "source segment of 2 bytes at 18446744073709551615 past the base's"},
      {"a target segment with no target before", "", header + Window().Target(1, 0).Encode(""),
       "window 0: target segment of 1 bytes at 0 past the 0 bytes decoded so far"},
      {"a target segment past the target so far", "",
       header + Valid("12345") + Window().Target(3, 3).Encode(""),
       "window 1: target segment of 3 bytes at 3 past the 5 bytes decoded so far", 1},
      {"a target segment reaching before the window before", "",
       header + Valid("0123456789") + Valid("abcdefghij") +
           Window().Target(5, 8).Copy(5, kSelf, 0).Encode("89abc"),
       "window 2: target segment at 8 before the previous window, which starts at 10", 2},
      {"a target window one byte over the bound", "",
       header + Window().TargetSize(kMaxTargetWindow + 1).Encode(""),
       "window 0: target window of 16777217 bytes, more than the 16777216 this decoder holds"},
      {"a target window of 2^62 bytes", "",
       header + Window().TargetSize(std::uint64_t{1} << 62).Encode(""),
       "target window of 4611686018427387904 bytes, more than the 16777216"},
      {"compressed data", "", header + Window().DeltaIndicator(0x01).Encode(""),
       "window 0: compressed sections (delta indicator 0x01) are not supported"},
      {"compressed addresses", "", header + Window().DeltaIndicator(0x04).Encode(""),
       "compressed sections (delta indicator 0x04) are not supported"},
      {"unknown delta indicator bits", "", header + Window().DeltaIndicator(0x10).Encode(""),
       "window 0: unknown delta indicator bits 0x10"},
      {"section lengths over the delta encoding's", "",
       header + Window().Add("abc").Lengths(4, 1, 0).Encode("abc") + "x",
       "window 0: the section lengths (4, 1, 0) and 9 bytes of header make 14, not the delta "
       "encoding's 13"},
      {"a delta encoding longer than its sections", "",
       header + Window().Add("abc").EncodingLength(14).Encode("abc") + "x",
       "make 13, not the delta encoding's 14"},
      {"section lengths past 2^64", "", header + Window().Lengths(kMaxU64, 2, 0).Encode(""),
       "window 0: section lengths past 2^64"},
      {"a delta encoding past 2^64", "", header + Window().EncodingLength(kMaxU64).Encode(""),
       "past 2^64"},
      {"an integer over 64 bits in a window header", "",
       header + std::string("\x00", 1) + over_64_bits,
       "window 0's header: an integer over 64 bits"},
      {"an integer of 65 bits, one past 2^64 - 1", "",
       header + std::string("\x00\x83", 2) + std::string(8, '\xFF') + '\x7F',
       "window 0's header: an integer over 64 bits"},
      {"an integer over 64 bits in the instructions", "",
       header + Window().Code(AddCode(0)).Instructions(over_64_bits).Encode(""),
       "window 0: an integer over 64 bits in the instruction section"},
      {"an integer over 64 bits in the addresses", "",
       header + Window().Add("a").Code(CopyCode(4, kSelf)).Addresses(over_64_bits).Encode("aaaaa"),
       "window 0: an integer over 64 bits in the address section"},
      {"an ADD past the window's end", "", header + Window().Add("hello").TargetSize(3).Encode(""),
       "window 0: ADD of 5 bytes at 0 past the window's 3 bytes"},
      {"a RUN past the window's end", "",
       header + Window().Add("ab").Run(9, 'r').TargetSize(10).Encode(""),
       "window 0: RUN of 9 bytes at 2 past the window's 10 bytes"},
      {"a COPY past the window's end", "",
       header + Window().Add("ab").Copy(9, kSelf, 0).TargetSize(10).Encode(""),
       "window 0: COPY of 9 bytes at 2 past the window's 10 bytes"},
      {"a size past 2^64 can hold in a window", "",
       header + Window().Code(AddCode(0)).Size(kMaxU64).Encode(""), "ADD of 18446744073709551615"},
      {"instructions that make less than the window", "",
       header + Window().Add("hello").TargetSize(10).Encode("hello"),
       "window 0: the instructions make 5 of the window's 10 bytes"},
      {"a COPY address past the target so far", "",
       header + Window().Add("abc").Copy(4, kSelf, 3).Encode("abcabca"),
       "window 0: COPY address 3 past the 3 bytes it can reach"},
      {"a COPY address past the segment", base,
       header + Window().Source(100, 0).Copy(4, kSelf, 100).Encode("bbbb"),
       "COPY address 100 past the 100 bytes it can reach"},
      {"a COPY from before the start", "",
       header + Window().Add("ab").Copy(4, kHere, 5).Encode("ababab"),
       "window 0: COPY from 5 bytes back of 2, before the start"},
      {"a COPY from here itself", "", header + Window().Add("a").Copy(4, kHere, 0).Encode("aaaaa"),
       "COPY address 1 past the 1 bytes it can reach"},
      {"a near COPY past the target so far", "",
       header + Window().Add("0123456789").Copy(4, kNear0 + 2, 10).Encode("01234567890123"),
       "COPY address 10 past the 10 bytes it can reach"},
      {"a near COPY past 2^64", base,
       header + Window()
                    .Source(100, 0)
                    .Copy(4, kSelf, 50)
                    .Copy(4, kNear0, kMaxU64)
                    .Encode(std::string(8, 'b')),
       "window 0: COPY address past 2^64"},
      {"a same COPY with nothing before", "", header + Window().Copy(4, kSame0, 0).Encode("1234"),
       "COPY address 0 past the 0 bytes it can reach"},
      {"the data section ending inside an ADD", "",
       header + Window().Code(AddCode(5)).Data("he").Encode("hello"),
       "window 0: the data section ends inside an ADD of 5 bytes"},
      {"the data section ending at a RUN", "",
       header + Window().Code(RunCode()).Size(5).Encode("rrrrr"),
       "window 0: the data section ends inside a RUN"},
      {"the instructions ending inside a size", "", header + Window().Code(AddCode(0)).Encode(""),
       "window 0: the instruction section ends inside an ADD's size"},
      {"the instructions ending inside a size of many digits", "",
       header + Window().Code(CopyCode(0, kSelf)).Instructions("\x81\x80").Encode(""),
       "the instruction section ends inside a COPY's size"},
      {"the addresses ending before a COPY's", "",
       header + Window().Add("ab").Code(CopyCode(4, kSelf)).Encode("ababab"),
       "window 0: the address section ends inside a COPY's address"},
      {"the addresses ending before a same COPY's byte", "",
       header + Window().Add("ab").Code(CopyCode(4, kSame0)).Encode("ababab"),
       "the address section ends inside a COPY's address"},
      {"data left over", "", header + Window().Add("hi").Data("extra").Encode("hi"),
       "window 0: 5 bytes of the data section left over"},
      {"addresses left over", "", header + Window().Add("hi").Addresses(Integer(1)).Encode("hi"),
       "window 0: 1 bytes of the address section left over"},
      {"an Adler-32 that differs", "",
       header + Window().Add("checked").Checksum(0x12345678).Encode("checked"),
       "window 0: Adler-32 differs: 0x12345678 in the delta"},
      {"the second window's Adler-32 differing", "",
       header + Valid() + Window().Add("second").Encode("SECOND") + Valid(),
       "window 1: Adler-32 differs", 1},
      {"trailing bytes", "", header + Valid() + std::string("\x00\x00", 2),
       "cut short in window 1's header, 2 bytes after the last whole window", 1},
  };
  // A stream cut in each part of its window.
  const std::string window = Window().Add("data").Copy(4, kSelf, 0).Encode("datadata");
  // The indicator, the encoding's length, the target's, the delta indicator, three section
  // lengths and the checksum come first.
  const std::size_t sections = 1 + 1 + 1 + 1 + 3 + 4;
  cases.push_back({"cut in a window header", "", header + window.substr(0, 5),
                   "cut short in window 0's header"});
  cases.push_back({"cut in the data section", "", header + window.substr(0, sections + 2),
                   "cut short in window 0's data section"});
  cases.push_back({"cut in the instructions", "", header + window.substr(0, sections + 5),
                   "cut short in window 0's instructions"});
  cases.push_back({"cut in the addresses", "", header + window.substr(0, window.size() - 1),
                   "cut short in window 0's addresses"});
  cases.push_back({"cut in a second window's header", "", header + Valid() + window.substr(0, 3),
                   "cut short in window 1's header, 3 bytes after the last whole window", 1});
  return cases;
}

TEST(VcdiffRefusedTest, MalformedAndCutStreams) {
  for (const Refusal& c : Refusals()) {
    SCOPED_TRACE(c.what);
    const Decoded decoded = DecodeBytes(c.base, c.delta);
    EXPECT_EQ(decoded.result.end, StageEnd::Rejected) << Describe(decoded.result);
    EXPECT_STREQ(decoded.result.failed.call, "delta");
    EXPECT_EQ(decoded.result.failed.path, kDeltaPath);
    EXPECT_NE(decoded.result.failed.what.find(c.words), std::string::npos)
        << decoded.result.failed.what;
    EXPECT_EQ(decoded.windows, c.windows);
  }
}

// Every prefix of a valid delta is refused, but the whole one: a cut in any field, any section,
// the checksum, the header or the application header.
TEST_F(VcdiffTest, EveryPrefixOfAValidDeltaIsRefused) {
  const std::string base = RandomBytes(3000, 11);
  const std::string target = base.substr(100, 1000) + "fresh bytes" + base.substr(1500) + "xx";
  std::string from_xdelta3;
  // With xdelta3's application header.
  ExpectDecodedTo(EncodeAndDecode(base, target, {}, &from_xdelta3), target);
  std::string filled;
  Window by_hand = WithSlotsFilled(base, filled);
  by_hand.Run(3, 'r').AddCopy("ab", 4, kSame0 + 1, 44).CopyAdd(kNear0 + 3, 2, 'c');
  filled +=
      "rrr"
      "ab" +
      base.substr(300, 4) + base.substr(1402, 4) + "c";
  const std::pair<const char*, std::string> deltas[] = {
      {"from xdelta3", from_xdelta3},
      {"by hand", FileHeader(std::string("app")) + by_hand.Encode(filled)},
  };
  for (const auto& [what, delta] : deltas) {
    SCOPED_TRACE(what);
    for (std::size_t size = 0; size < delta.size(); ++size) {
      SCOPED_TRACE(size);
      const Decoded decoded = DecodeBytes(base, delta.substr(0, size));
      EXPECT_EQ(decoded.result.end, StageEnd::Rejected) << Describe(decoded.result);
      EXPECT_EQ(decoded.windows, 0);
    }
    EXPECT_EQ(DecodeBytes(base, delta).result.end, StageEnd::Staged);
  }
}

// --- Failed reads and the sink ----------------------------------------------------------------

// A decode that reads the delta in a few pieces and the base through its cache and straight.
struct ReadingCase {
  std::string base = RandomBytes(300000, 12);
  std::string target;
  std::string delta;

  ReadingCase() {
    Window first;
    first.Source(base.size(), 0)
        .Copy(10, kSelf, 70000)
        .Copy(100000, kSelf, 1)
        .Add(RandomBytes(70000, 13));
    target = base.substr(70000, 10) + base.substr(1, 100000) + RandomBytes(70000, 13);
    const std::string first_target = target;
    Window second;
    second.Source(1000, 200000).Copy(500, kSelf, 3).Copy(500, kSelf, 400);
    const std::string second_target = base.substr(200003, 500) + base.substr(200400, 500);
    target += second_target;
    delta = Stream({first.Encode(first_target), second.Encode(second_target)});
  }
};

TEST(VcdiffReadTest, FailedReadOfEitherFileIsReadFailedWithItsPath) {
  const ReadingCase reading;
  const Failure failure{FailureKind::Busy, 33};
  // How many positioned reads a whole decode makes of each file.
  int delta_reads = 0;
  int base_reads = 0;
  {
    test::MemoryFile base_bytes(reading.base), delta_bytes(reading.delta);
    test::CountingFile base(base_bytes), delta(delta_bytes);
    ExpectDecodedTo(Decode(base, delta), reading.target);
    delta_reads = delta.reads();
    base_reads = base.reads();
  }
  ASSERT_GT(delta_reads, 3);
  ASSERT_GT(base_reads, 2);
  for (const bool of_base : {false, true}) {
    const int reads = of_base ? base_reads : delta_reads;
    for (int nth = 0; nth <= reads; ++nth) {
      SCOPED_TRACE(std::string(of_base ? "base" : "delta") +
                   (nth == 0 ? ", size" : ", read " + std::to_string(nth)));
      test::MemoryFile base_bytes(reading.base), delta_bytes(reading.delta);
      test::CountingFile base(base_bytes), delta(delta_bytes);
      test::CountingFile& failing = of_base ? base : delta;
      if (nth == 0) {
        failing.FailSize(failure);
      } else {
        failing.FailRead(nth, failure);
      }
      const Decoded decoded = Decode(base, delta);
      EXPECT_EQ(decoded.result.end, StageEnd::ReadFailed) << Describe(decoded.result);
      EXPECT_STREQ(decoded.result.failed.call, nth == 0 ? "size" : "read");
      EXPECT_EQ(decoded.result.failed.path, of_base ? kBasePath : kDeltaPath);
      EXPECT_EQ(decoded.result.failed.failure, failure);
      // Nothing is handed on of a window whose bytes were not all read.
      EXPECT_LT(decoded.target.size(), reading.target.size());
    }
  }
}

// A file that ends before the size it had is a failed read, never bytes made up.
TEST(VcdiffReadTest, FileThatShrankIsAFailedRead) {
  const ReadingCase reading;
  for (const bool of_base : {false, true}) {
    SCOPED_TRACE(of_base ? "base" : "delta");
    test::MemoryFile base_bytes(reading.base), delta_bytes(reading.delta);
    test::CountingFile base(base_bytes), delta(delta_bytes);
    (of_base ? base : delta).ShrinkTo(of_base ? 150000 : reading.delta.size() - 100);
    const Decoded decoded = Decode(base, delta);
    EXPECT_EQ(decoded.result.end, StageEnd::ReadFailed) << Describe(decoded.result);
    EXPECT_EQ(decoded.result.failed.path, of_base ? kBasePath : kDeltaPath);
    EXPECT_EQ(decoded.result.failed.failure, (Failure{FailureKind::Other, 0}));
  }
}

// The sink's first result other than Staged ends the decode and comes back as it is; a delta
// with no source segment never reads the base, not even its size.
TEST(VcdiffSinkTest, SinkFailureStopsTheDecodeAndComesBackAsItIs) {
  const std::string delta = Stream({Valid("one"), Valid("two"), Valid("three")});
  const StageResult stops[] = {
      StageResult::Failed(StageEnd::WriteFailed, "write", "", {FailureKind::NoSpace, 28}),
      StageResult::Refused(StageEnd::Rejected, "seal", "/updater/data.pac", "SHA-256 differs"),
      StageResult{StageEnd::Kept, {}},
  };
  for (const StageResult& stop : stops) {
    SCOPED_TRACE(Describe(stop));
    test::MemoryFile base_bytes("");
    test::CountingFile base(base_bytes);
    base.FailSize({FailureKind::Other, 1});
    test::MemoryFile delta_file(delta);
    std::vector<std::string> handed;
    const StageResult result = ApplyDelta(
        base, kBasePath, delta_file, kDeltaPath, [&](const unsigned char* data, std::size_t size) {
          handed.emplace_back(reinterpret_cast<const char*>(data), size);
          return handed.size() == 2 ? stop : StageResult{};
        });
    EXPECT_EQ(result.end, stop.end);
    EXPECT_STREQ(result.failed.call, stop.failed.call);
    EXPECT_EQ(result.failed.path, stop.failed.path);
    EXPECT_EQ(result.failed.failure, stop.failed.failure);
    EXPECT_EQ(result.failed.what, stop.failed.what);
    EXPECT_EQ(handed, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(base.reads(), 0);
  }
}

// --- Memory -----------------------------------------------------------------------------------

// A delta of a 64 MiB base (a sparse file with a few pieces written) reads the base at the
// pieces it copies, and the delta in pieces no larger than a section's buffer.
TEST_F(VcdiffTest, LargeBaseIsReadAtItsCopiesAlone) {
  const std::uint64_t size = 64 << 20;
  const std::string path = dir_ / "base";
  std::string target;
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    for (std::uint64_t piece = 0; piece < 16; ++piece) {
      const std::string bytes = RandomBytes(20000, 100 + piece);
      const std::uint64_t at = piece * (size / 16) + 12345;
      ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
                static_cast<ssize_t>(bytes.size()));
      // The target takes the pieces in another order, with new bytes between.
      target.insert(0, bytes + RandomBytes(100, piece));
    }
    ::close(fd);
  }
  test::WriteBytes(dir_ / "target", target);
  ASSERT_TRUE(test::EncodeWithXdelta3(path, dir_ / "target", dir_ / "delta", {"-A"}));
  PosixFiles files;
  const std::unique_ptr<InputFile> base_file = OpenOrFail(files, path);
  const std::unique_ptr<InputFile> delta_file = OpenOrFail(files, dir_ / "delta");
  ASSERT_TRUE(base_file && delta_file);
  test::CountingFile base(*base_file), delta(*delta_file);
  ExpectDecodedTo(Decode(base, delta), target);
  // Each piece through a block or two of the cache at most.
  EXPECT_LE(base.bytes_read(), 16 * 2 * kBaseCacheBlock);
  EXPECT_LE(base.largest_read(), kBaseCacheBlock);
  EXPECT_LE(delta.largest_read(), kDeltaSectionBuffer);
}

// A window of a megabyte of instructions and addresses is read through the sections' buffers,
// each refilled as it is used up, and never as a whole.
TEST(VcdiffMemoryTest, WindowIsReadThroughTheSectionsBuffers) {
  const std::string base = RandomBytes(1000, 14);
  Window window;
  window.Source(base.size(), 0);
  std::string target;
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t at = (i * 37) % 990;
    window.AddCopy("+", 4, kSelf, at);
    target += "+" + base.substr(at, 4);
  }
  const std::string delta = FileHeader() + window.Encode(target);
  ASSERT_GT(delta.size(), 10 * kDeltaSectionBuffer);
  test::MemoryFile base_bytes(base), delta_bytes(delta);
  test::CountingFile counted_base(base_bytes), counted_delta(delta_bytes);
  ExpectDecodedTo(Decode(counted_base, counted_delta), target);
  EXPECT_LE(counted_delta.largest_read(), kDeltaSectionBuffer);
  // Each byte of the delta read once, but for the header's look ahead at each window.
  EXPECT_LE(counted_delta.bytes_read(), delta.size() + kDeltaHeaderBuffer);
  EXPECT_EQ(counted_base.bytes_read(), base.size());
}
}  // namespace
}  // namespace update_patch
