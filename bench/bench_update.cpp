// Times a whole update of three packs with our RunUpdate against `cp` of the same three files
// over older copies followed by `sync` of the copies, the durable peer, and prints the ratios,
// our peak memory and how many bytes our update read and wrote.
//
// Usage: bench_update [--size N] [--small-size N] [--record-size N] [--runs N]
//                     [--variant LABEL=PROGRAM]...
//   N takes a K, M or G suffix (powers of 1024). Defaults: 1G, 256M, a 256K record, 5 runs.
//   A size is that of the three packs together: csv.pac an eighth, patch.pac a quarter and
//   data.pac the rest. A variant is another build of run_update_once (from a changed tree),
//   run as one more contender with the same checks as ours.
//
// Each program runs as its own child process, timed from spawn to exit. The shipped packs stay
// in the page cache; every copy goes to the disk. Ours replaces older installed packs of the
// same sizes and adds its lines to the install record; the peer replaces older copies. Rounds
// rotate the order; the figures are medians. The files live in a fresh folder under $TMPDIR
// (or /tmp) and are removed at the end, also on Ctrl-C.
#include <cinttypes>

#include "bench_support.h"

namespace {

using namespace bench;

const char* const kPacks[] = {"csv.pac", "data.pac", "patch.pac"};
constexpr std::size_t kPackCount = 3;

// What our child's I/O counters came to, the most of any run.
struct Io {
  std::int64_t rchar = 0, wchar = 0, read_bytes = 0, write_bytes = 0;
};

struct Contender {
  std::string label;
  bool ours;
  std::string program;    // ours and its variants
  Series whole = {};      // for the peer: cp and sync
  Series copy_only = {};  // for the peer: cp alone, from the same runs
  Io io = {};
};

struct Setup {
  std::string shipped, game, peer, record, out;
  std::uint64_t sizes[kPackCount] = {};
  std::uint64_t total = 0;
  std::string original;  // the record as written before each of our runs
  Record record_lines;
  std::uint64_t record_size = 0;

  std::string Shipped(std::size_t i) const { return shipped + "/" + kPacks[i]; }
  std::string Installed(std::size_t i) const { return game + "/" + kPacks[i]; }
};

std::int64_t Max(std::int64_t a, std::int64_t b) { return a > b ? a : b; }

// Whether `record` holds the bytes of `original` and then the added lines. Read in small pieces,
// since the driver's own peak is the floor of every child's.
bool HoldsAddedLines(const std::string& record, const std::string& original,
                     std::uint64_t original_size) {
  std::string tail;
  for (const char* line : kAddedLines) tail += line;
  const std::optional<struct stat> info = StatPath(record);
  if (!info || static_cast<std::uint64_t>(info->st_size) != original_size + tail.size()) {
    return false;
  }
  const int fr = ::open(record.c_str(), O_RDONLY | O_CLOEXEC);
  const int fo = ::open(original.c_str(), O_RDONLY | O_CLOEXEC);
  bool same = fr >= 0 && fo >= 0;
  std::vector<char> br(64 << 10), bo(64 << 10);
  for (std::uint64_t at = 0; same && at < original_size; at += br.size()) {
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(br.size(), original_size - at));
    same = ::pread(fr, br.data(), count, static_cast<off_t>(at)) == static_cast<ssize_t>(count) &&
           ::pread(fo, bo.data(), count, static_cast<off_t>(at)) == static_cast<ssize_t>(count) &&
           std::memcmp(br.data(), bo.data(), count) == 0;
  }
  same = same &&
         ::pread(fr, br.data(), tail.size(), static_cast<off_t>(original_size)) ==
             static_cast<ssize_t>(tail.size()) &&
         std::memcmp(br.data(), tail.data(), tail.size()) == 0;
  if (fr >= 0) ::close(fr);
  if (fo >= 0) ::close(fo);
  return same;
}

void RunOurs(Contender& c, const Setup& s) {
  // The record as an older install left it, out of the time, so that every run adds its lines.
  WriteRecord(s.record, s.record_size);
  ino_t before[kPackCount];
  for (std::size_t i = 0; i < kPackCount; ++i) {
    const std::optional<struct stat> info = StatPath(s.Installed(i));
    if (!info) Fail("an installed pack is missing");
    before[i] = info->st_ino;
  }

  const Run run = Spawn({c.program, s.shipped, s.game}, s.out);
  if (!ExitedWith(run, 0)) Fail(c.label + " failed, status " + std::to_string(run.status));

  // Every pack a new file holding the source's bytes, the record its lines and the three added
  // ones, and nothing staged or kept left behind.
  for (std::size_t i = 0; i < kPackCount; ++i) {
    const std::optional<struct stat> after = StatPath(s.Installed(i));
    if (!after || after->st_ino == before[i] ||
        static_cast<std::uint64_t>(after->st_size) != s.sizes[i] ||
        !SameSamples(s.Shipped(i), s.Installed(i), s.sizes[i])) {
      Fail(c.label + " did not replace " + kPacks[i] + " with a copy of the source");
    }
  }
  if (!HoldsAddedLines(s.record, s.original, s.record_lines.bytes)) {
    Fail(c.label + " did not add the packs' lines to the record");
  }
  const std::vector<std::string> left = TemporaryFiles(s.game);
  if (!left.empty()) Fail(c.label + " left " + left.front() + " behind");

  Io io;
  unsigned long long progress = 0;
  if (std::sscanf(ReadText(s.out).c_str(),
                  "progress %llu rchar %" SCNd64 " wchar %" SCNd64 " read_bytes %" SCNd64
                  " write_bytes %" SCNd64,
                  &progress, &io.rchar, &io.wchar, &io.read_bytes, &io.write_bytes) != 5 ||
      io.rchar < 0 || io.wchar < 0) {
    Fail(c.label + " did not tell its I/O counters");
  }
  // Each pack read once and written once: anything beyond the packs and the record must be
  // less than the smallest pack, and is in fact a few KiB of start-up.
  const std::int64_t read_beyond =
      io.rchar - static_cast<std::int64_t>(s.total + s.record_lines.bytes);
  const std::int64_t written_beyond =
      io.wchar - static_cast<std::int64_t>(s.total + s.record_lines.bytes + AddedLinesSize());
  const std::int64_t smallest = static_cast<std::int64_t>(s.sizes[0]);
  if (read_beyond < 0 || read_beyond >= smallest || written_beyond < 0 ||
      written_beyond >= smallest) {
    Fail(c.label + " read " + std::to_string(io.rchar) + " and wrote " + std::to_string(io.wchar) +
         " bytes for " + std::to_string(s.total) + " bytes of packs");
  }
  c.io.rchar = Max(c.io.rchar, io.rchar);
  c.io.wchar = Max(c.io.wchar, io.wchar);
  c.io.read_bytes = Max(c.io.read_bytes, io.read_bytes);
  c.io.write_bytes = Max(c.io.write_bytes, io.write_bytes);
  c.whole.Add(run);
}

void RunPeer(Contender& c, const Setup& s) {
  std::vector<std::string> sources;
  for (std::size_t i = 0; i < kPackCount; ++i) sources.push_back(s.Shipped(i));
  const PeerRun run = CopyThenSync(sources, s.peer, s.out, c.label + " failed");
  c.whole.Add(run.durable);
  c.copy_only.Add(run.copy);
}

void PrintSeries(const std::string& label, const Series& series, std::uint64_t size) {
  PrintThroughput(label, 31, series, InMiB(size), 6);
}

// Whole MiB as MiB, else KiB, so that the packs of a small size do not show as 0 MiB.
std::string PackSize(std::uint64_t bytes) {
  if (bytes % (1 << 20) == 0) return MiB(bytes);
  char text[32];
  std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
  return text;
}

std::string Kib(std::int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
  return text;
}

// Every contender on packs of `size` bytes together; returns our peak memory in KiB.
long Measure(std::uint64_t size, std::uint64_t record_size, int runs,
             std::vector<Contender> contenders) {
  Setup s;
  s.shipped = Root() + "/shipped";
  s.game = Root() + "/game";
  s.peer = Root() + "/peer";
  s.record = s.game + "/Setup.dat";
  s.out = Root() + "/child.out";
  s.sizes[0] = size / 8;
  s.sizes[2] = size / 4;
  s.sizes[1] = size - s.sizes[0] - s.sizes[2];
  s.total = size;
  s.record_size = record_size;

  s.original = Root() + "/Setup.dat";
  s.record_lines = WriteRecord(s.original, record_size);
  std::printf(
      "\n%s in three packs (%s, %s, %s), a record of %.1f KiB; %d runs each, order "
      "rotating; medians (wall time also its min):\n",
      PackSize(size).c_str(), PackSize(s.sizes[0]).c_str(), PackSize(s.sizes[1]).c_str(),
      PackSize(s.sizes[2]).c_str(), static_cast<double>(s.record_lines.bytes) / 1024, runs);
  std::fflush(stdout);
  for (std::size_t i = 0; i < kPackCount; ++i) {
    WriteRandomFiles({s.Shipped(i)}, s.sizes[i], 0x9E3779B97F4A7C15ull + i);
    // The older packs that ours and the peer replace.
    WriteRandomFiles({s.Installed(i), s.peer + "/" + kPacks[i]}, s.sizes[i],
                     0xD1B54A32D192ED03ull + i);
  }
  for (const std::string& folder : {s.shipped, s.game, s.peer}) SyncPath(folder);
  for (std::size_t i = 0; i < kPackCount; ++i) WarmFile(s.Shipped(i));

  RunRounds(contenders.size(), runs, [&](std::size_t index) {
    Contender& c = contenders[index];
    if (c.ours)
      RunOurs(c, s);
    else
      RunPeer(c, s);
  });

  const Contender* peer = nullptr;
  for (const Contender& c : contenders) {
    if (!c.ours) peer = &c;
  }
  for (const Contender& c : contenders) {
    if (c.ours) PrintSeries(c.label, c.whole, size);
  }
  PrintSeries("cp + sync (over the old copies)", peer->whole, size);
  PrintSeries("cp (over the old copies)", peer->copy_only, size);
  const std::int64_t record_before = static_cast<std::int64_t>(s.record_lines.bytes);
  const std::int64_t record_after = record_before + static_cast<std::int64_t>(AddedLinesSize());
  for (const Contender& c : contenders) {
    if (!c.ours) continue;
    PrintRatio(c.label, c.whole, "cp + sync", peer->whole);
    PrintRatio(c.label, c.whole, "cp", peer->copy_only);
    const std::int64_t packs = static_cast<std::int64_t>(size);
    std::printf(
        "  %s, most of any run: read(2) packs + record + %s, write(2) packs + record "
        "+ %s;\n    from the disk %s, to the disk packs + record + %s\n",
        c.label.c_str(), Kib(c.io.rchar - packs - record_before).c_str(),
        Kib(c.io.wchar - packs - record_after).c_str(), Kib(c.io.read_bytes).c_str(),
        Kib(c.io.write_bytes - packs - record_after).c_str());
  }
  std::printf("  load average now %.2f\n", LoadAverage());
  std::fflush(stdout);
  return contenders[0].whole.peak;
}

}  // namespace

int main(int argc, char** argv) {
  g_program = "bench_update";
  std::uint64_t size = 1ull << 30;
  std::uint64_t small_size = 256ull << 20;
  std::uint64_t record_size = 256ull << 10;
  int runs = 5;
  std::vector<Contender> contenders = {
      {"ours (RunUpdate)", true, ""},
      {"cp + sync", false, ""},
  };
  ParseOptions(argc, argv,
               "[--size N] [--small-size N] [--record-size N] [--runs N]\n"
               "          [--variant LABEL=PROGRAM]...\n"
               "  N takes a K, M or G suffix; defaults 1G, 256M, 256K, 5 runs\n",
               {SizeOption("--size", size), SizeOption("--small-size", small_size),
                SizeOption("--record-size", record_size), RunsOption(runs),
                VariantOption([&contenders](const std::string& label, const std::string& program) {
                  contenders.push_back({label, true, program});
                })});
  // Three packs of whole 1 KiB blocks at least, and a record of a few lines.
  if (size < 8 * 1024 || small_size < 8 * 1024) Fail("the sizes must be 8K or more");
  if (record_size < 1024 || record_size > (1ull << 30)) Fail("bad record size");
  contenders[0].program = Tool("run_update_once");

  MakeScratch("bench_update");
  AddScratchFile("child.out");
  for (const char* folder : {"shipped", "game", "peer"}) {
    AddScratchFolder(folder);
    for (const char* pack : kPacks) AddScratchFile(std::string(folder) + "/" + pack);
  }
  AddScratchFile("Setup.dat");
  AddScratchFile("game/Setup.dat");
  // Left by an interrupted update: the staged files and the kept old ones.
  for (const char* name : {"csv.pac", "data.pac", "patch.pac", "Setup.dat"}) {
    AddScratchFile(std::string("game/") + name + ".tmp");
    AddScratchFile(std::string("game/") + name + ".old.tmp");
  }
  // The shipped packs, the installed ones and their staged copies, the peer's copies; and the
  // margin that the update itself asks for.
  NeedFreeSpace(4 * std::max(size, small_size) + 3 * record_size + (256ull << 20));

  std::printf("bench_update: files in %s, load average %.2f\n", Root().c_str(), LoadAverage());
  const long small_peak = Measure(small_size, record_size, runs, contenders);
  const long peak = Measure(size, record_size, runs, contenders);
  PrintPeakMemory(small_peak, MiB(small_size), peak, MiB(size));
  return 0;
}
