// Times our delta decode (WriteFromDelta, as an update stages a pack from a base and a VCDIFF
// delta: into a new file, flushed, hashed beside the writes and checked against the seal)
// against `xdelta3 -d` of the same files followed by `sync` of its
// output, and against `xdelta3 -d` alone, and prints the ratios and the peak memory of each.
// A reference runs ours without the hash, to show what the hash costs.
//
// Usage: bench_apply_delta [--size N] [--small-size N] [--runs N] [--variant LABEL=PROGRAM]...
//   N takes a K, M or G suffix (powers of 1024). Defaults: 1G, 256M, 5 runs.
//   A variant is another build of apply_delta_once (from a changed tree), run as one more
//   contender with the same checks as ours.
//
// The base is pseudo-random bytes; the target is the base with a 10 KiB block in every MiB
// changed: in turn replaced by new bytes, new bytes inserted before it, and removed. The delta
// is made once by `xdelta3 -e -S none -A -B <size>`, out of the time. Each program runs as its
// own child process, timed from spawn to exit, so that all pay the same start-up and ru_maxrss
// of our child is the decode's alone. The base and the delta stay in the page cache; each run
// writes a new file, the last one removed before it, out of the time. Rounds rotate the order;
// the figures are medians. The files live in a fresh folder under $TMPDIR (or /tmp) and are
// removed at the end, also on Ctrl-C.

#include "bench_support.h"
#include "driver_sha256.h"

namespace {

using namespace bench;

enum class Kind { Ours, Xdelta3 };

struct Contender {
  std::string label;
  Kind kind;
  std::string program;  // ours and its variants
  bool hashed = true;
  Series whole = {};   // for the peer: xdelta3 -d and sync
  Series decode = {};  // for the peer: xdelta3 -d alone, from the same runs
};

struct Paths {
  std::string base, target, delta, output, out;
  std::uint64_t target_size = 0;
  std::string sha256;  // of the target, in hexadecimal
};

constexpr std::size_t kChangedBlock = 10 << 10;

// `size` bytes of the base from `offset` on, into the target, through a small buffer.
void CopyRange(int from, int to, std::uint64_t offset, std::uint64_t size,
               const std::string& path) {
  std::vector<char> buffer(64 << 10);
  while (size > 0) {
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
    if (::pread(from, buffer.data(), count, static_cast<off_t>(offset)) !=
        static_cast<ssize_t>(count)) {
      Fail("cannot read the base");
    }
    WriteAll(to, buffer.data(), count, path);
    offset += count;
    size -= count;
  }
}

// The base with a block of 10 KiB changed in every MiB, at a pseudo-random place in it: in
// turn replaced by new bytes, new bytes inserted before it, and removed. Returns its size.
std::uint64_t WriteTarget(const Paths& p, std::uint64_t size) {
  const int base = ::open(p.base.c_str(), O_RDONLY | O_CLOEXEC);
  const int target = ::open(p.target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (base < 0 || target < 0) Fail("cannot open the base or the target");
  const std::uint64_t blocks = std::max<std::uint64_t>(1, size >> 20);
  const std::uint64_t stride = size / blocks;
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  std::vector<std::uint64_t> fresh(kChangedBlock / sizeof(std::uint64_t));
  std::uint64_t at = 0;
  std::uint64_t written = 0;
  for (std::uint64_t i = 0; i < blocks; ++i) {
    const std::uint64_t place = i * stride + NextRandom(state) % (stride - kChangedBlock);
    CopyRange(base, target, at, place - at, p.target);
    written += place - at;
    for (std::uint64_t& word : fresh) word = NextRandom(state);
    if (i % 3 != 2) {
      WriteAll(target, fresh.data(), kChangedBlock, p.target);
      written += kChangedBlock;
    }
    at = i % 3 == 1 ? place : place + kChangedBlock;
  }
  CopyRange(base, target, at, size - at, p.target);
  written += size - at;
  if (::fsync(target) != 0) Fail("cannot sync " + p.target);
  ::close(base);
  ::close(target);
  return written;
}

void Check(const Contender& c, const Run& run, const Paths& p) {
  const std::optional<struct stat> info = StatPath(p.output);
  if (!ExitedWith(run, 0) || !info || static_cast<std::uint64_t>(info->st_size) != p.target_size ||
      !SameSamples(p.target, p.output, p.target_size)) {
    Fail(c.label + " did not make the target, status " + std::to_string(run.status));
  }
}

// Out of the time: the last output and its blocks go.
void RemoveOutput(const Paths& p) {
  ::unlink(p.output.c_str());
  SyncPath(Root());
}

void RunOurs(Contender& c, const Paths& p) {
  RemoveOutput(p);
  // The child checks what it wrote, hashed beside the writes, against the target's size and
  // SHA-256, which the driver found apart from the code under test.
  std::vector<std::string> args = {c.program, "--no-hash", p.base, p.delta, p.output};
  if (c.hashed) {
    args[1] = "--seal";
    args.insert(args.begin() + 2, {std::to_string(p.target_size), p.sha256});
  }
  const Run run = Spawn(args, p.out);
  Check(c, run, p);
  c.whole.Add(run);
}

void RunPeer(Contender& c, const Paths& p) {
  RemoveOutput(p);
  Run run = Spawn({"xdelta3", "-d", "-f", "-s", p.base, p.delta, p.output}, p.out);
  c.decode.Add(run);
  run += Spawn({"sync", p.output}, p.out);
  Check(c, run, p);
  c.whole.Add(run);
}

void PrintSeries(const std::string& label, const Series& s, std::uint64_t size) {
  PrintThroughput(label, 24, s, InMiB(size), 7);
}

// Every contender on a base of `size` bytes; returns our peak memory in KiB.
long Measure(std::uint64_t size, int runs, std::vector<Contender> contenders) {
  Paths p;
  p.base = Root() + "/data.pac";
  p.target = Root() + "/new.pac";
  p.delta = Root() + "/data.pac.vcdiff";
  p.output = Root() + "/staged.pac";
  p.out = Root() + "/child.out";

  std::printf("\n%s base, %d runs each, order rotating; medians (wall time also its min):\n",
              MiB(size).c_str(), runs);
  std::fflush(stdout);
  WriteRandomFiles({p.base}, size, 0x9E3779B97F4A7C15ull);
  p.target_size = WriteTarget(p, size);
  p.sha256 = Sha256Hex(p.target);
  ::unlink(p.delta.c_str());
  const std::uint64_t window =
      std::min<std::uint64_t>(std::max<std::uint64_t>(size, 1 << 19), 1ull << 31);
  const Run encode = Spawn({"xdelta3", "-e", "-S", "none", "-A", "-B", std::to_string(window), "-s",
                            p.base, p.target, p.delta},
                           p.out);
  const std::optional<struct stat> delta = StatPath(p.delta);
  if (!ExitedWith(encode, 0) || !delta) Fail("xdelta3 -e failed");
  std::printf("  target %.1f MiB; delta %.2f MiB, made by xdelta3 -e in %.1f s\n",
              InMiB(p.target_size), InMiB(static_cast<std::uint64_t>(delta->st_size)),
              encode.seconds);
  WarmFile(p.base);
  WarmFile(p.delta);

  // Ours must really check: a seal of other bytes fails it.
  for (const Contender& c : contenders) {
    if (c.kind != Kind::Ours || !c.hashed) continue;
    std::string wrong = p.sha256;
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    RemoveOutput(p);
    const Run run = Spawn(
        {c.program, "--seal", std::to_string(p.target_size), wrong, p.base, p.delta, p.output},
        p.out);
    if (!ExitedWith(run, 1)) Fail(c.label + " accepted bytes whose SHA-256 differs from its seal");
  }

  RunRounds(contenders.size(), runs, [&](std::size_t index) {
    Contender& c = contenders[index];
    if (c.kind == Kind::Ours)
      RunOurs(c, p);
    else
      RunPeer(c, p);
  });

  const Contender* peer = nullptr;
  for (const Contender& c : contenders) {
    if (c.kind == Kind::Ours) PrintSeries(c.label, c.whole, p.target_size);
    if (c.kind == Kind::Xdelta3) peer = &c;
  }
  PrintSeries("xdelta3 -d + sync", peer->whole, p.target_size);
  PrintSeries("xdelta3 -d", peer->decode, p.target_size);
  for (const Contender& c : contenders) {
    if (c.kind != Kind::Ours) continue;
    PrintRatio(c.label, c.whole, "xdelta3 -d + sync", peer->whole);
    PrintRatio(c.label, c.whole, "xdelta3 -d", peer->decode);
    if (!c.hashed) PrintRatio(contenders[0].label, contenders[0].whole, c.label, c.whole);
  }
  std::printf("  load average now %.2f\n", LoadAverage());
  std::fflush(stdout);
  return contenders[0].whole.peak;
}

}  // namespace

int main(int argc, char** argv) {
  g_program = "bench_apply_delta";
  std::uint64_t size = 1ull << 30;
  std::uint64_t small_size = 256ull << 20;
  int runs = 5;
  std::vector<Contender> contenders = {
      {"ours (WriteFromDelta)", Kind::Ours, ""},
      {"ref: ours, no hash", Kind::Ours, "", false},
      {"xdelta3 -d + sync", Kind::Xdelta3, ""},
  };
  ParseOptions(
      argc, argv,
      "[--size N] [--small-size N] [--runs N] [--variant LABEL=PROGRAM]...\n"
      "  N takes a K, M or G suffix; defaults 1G, 256M, 5 runs\n",
      {SizeOption("--size", size), SizeOption("--small-size", small_size), RunsOption(runs),
       VariantOption([&contenders](const std::string& label, const std::string& program) {
         contenders.push_back({label, Kind::Ours, program});
       })});
  for (Contender& c : contenders) {
    if (c.kind == Kind::Ours && c.program.empty()) c.program = Tool("apply_delta_once");
  }
  if (std::min(size, small_size) < (2 << 20)) Fail("sizes of 2 MiB or more");

  MakeScratch("bench_apply_delta");
  for (const char* name : {"child.out", "data.pac", "new.pac", "data.pac.vcdiff", "staged.pac"}) {
    AddScratchFile(name);
  }
  // The base, the target, the output, and the delta and what the encoder holds besides.
  NeedFreeSpace(3 * std::max(size, small_size) + (256ull << 20));

  std::printf("bench_apply_delta: files in %s, load average %.2f\n", Root().c_str(), LoadAverage());
  const long small_peak = Measure(small_size, runs, contenders);
  const long peak = Measure(size, runs, contenders);
  PrintPeakMemory(small_peak, MiB(small_size), peak, MiB(size));
  return 0;
}
