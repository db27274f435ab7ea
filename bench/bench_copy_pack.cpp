// Times our pack copy (CopyPackFile over an installed pack), without a seal and checked against
// one as a sealed update copies, against `cp` of the same file followed by `sync` of the copy,
// the durable peer, and against `cp` alone, and prints the ratios and our peak memory.
//
// Usage: bench_copy_pack [--size N] [--small-size N] [--runs N] [--drop-destinations]
//                        [--variant LABEL=PROGRAM]... [--sealed-variant LABEL=PROGRAM]...
//   N takes a K, M or G suffix (powers of 1024). Defaults: 1G, 256M, 5 runs.
//   --drop-destinations drops the packs that ours and cp replace from the page cache before
//   every run; by default they stay cached, as after the comparison that precedes a copy.
//   A variant is another build of copy_pack_once (from a changed tree), run as one more
//   contender with the same checks as ours; a sealed variant runs as ours sealed does.
//
// Each program runs as its own child process, timed from spawn to exit, so that all pay the
// same start-up and ru_maxrss of our child is the copy's alone. The source stays in the page
// cache; every copy goes to the disk. Ours and the main peer replace an older pack of the same
// size; a reference peer copies into a new file. Rounds rotate the order; the figures are
// medians. The files live in a fresh folder under $TMPDIR (or /tmp) and are removed at the
// end, also on Ctrl-C.

#include "bench_support.h"
#include "driver_sha256.h"

namespace {

using namespace bench;

enum class Kind { Ours, CpOverOld, CpNew };

// How ours checks the copy: not at all, against a seal hashing beside the copy as the program
// does, or hashing on the copy's own thread, to show what the second thread saves.
enum class Seal { None, Beside, OnCopyThread };

struct Contender {
  std::string label;
  Kind kind;
  std::string program;  // ours and its variants
  Seal seal = Seal::None;
  Series whole = {};      // for the peers: cp and sync
  Series copy_only = {};  // for the peers: cp alone, from the same runs
};

struct Paths {
  std::string source, installed, old_copy, new_copy, out;
  std::string sha256;  // of the source, in hexadecimal
};

// Drops the file's pages from the page cache. Only files this driver wrote and synced, so
// nothing is lost and nobody else's cache is touched.
void DropFromCache(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

void RunOurs(Contender& c, const Paths& p, std::uint64_t size) {
  const std::optional<struct stat> before = StatPath(p.installed);
  if (!before) Fail("the installed pack is missing");
  std::vector<std::string> args = {c.program};
  if (c.seal != Seal::None) {
    args.insert(args.end(), {"--seal", std::to_string(size), p.sha256});
    if (c.seal == Seal::OnCopyThread) args.push_back("--hash-on-copy-thread");
  }
  args.insert(args.end(), {p.source, p.installed});
  const Run run = Spawn(args, p.out);
  if (!ExitedWith(run, 0)) Fail(c.label + " failed, status " + std::to_string(run.status));
  // A new file must stand at the name, holding the source's bytes, with neither the staged
  // file nor the kept old pack left.
  const std::optional<struct stat> after = StatPath(p.installed);
  if (!after || after->st_ino == before->st_ino ||
      static_cast<std::uint64_t>(after->st_size) != size || StatPath(p.installed + ".tmp") ||
      StatPath(p.installed + ".old.tmp") || !SameSamples(p.source, p.installed, size)) {
    Fail(c.label + " did not replace the pack with a copy of the source");
  }
  c.whole.Add(run);
}

void RunPeer(Contender& c, const Paths& p, std::uint64_t size) {
  const bool fresh = c.kind == Kind::CpNew;
  const PeerRun run = CopyThenSync(p.source, fresh ? p.new_copy : p.old_copy, fresh, size, p.out,
                                   c.label + " failed");
  c.whole.Add(run.durable);
  c.copy_only.Add(run.copy);
}

void PrintSeries(const std::string& label, const Series& s, std::uint64_t size) {
  PrintThroughput(label, 30, s, InMiB(size), 6);
}

// Every contender on a pack of `size` bytes; returns our peak memory in KiB.
long Measure(std::uint64_t size, int runs, bool drop, std::vector<Contender> contenders) {
  Paths p;
  p.source = Root() + "/shipped/data.pac";
  p.installed = Root() + "/installed/data.pac";
  p.old_copy = Root() + "/peer/data.pac";
  p.new_copy = Root() + "/fresh/data.pac";
  p.out = Root() + "/child.out";

  std::printf("\n%s pack, %d runs each, order rotating; medians (wall time also its min):\n",
              MiB(size).c_str(), runs);
  std::fflush(stdout);
  WriteRandomFiles({p.source}, size, 0x9E3779B97F4A7C15ull);
  // The older packs that ours and the main peer replace.
  WriteRandomFiles({p.installed, p.old_copy}, size, 0xD1B54A32D192ED03ull);
  ::unlink(p.new_copy.c_str());
  SyncPath(Root() + "/fresh");
  p.sha256 = Sha256Hex(p.source);
  WarmFile(p.source);

  // A sealed contender must really check: a seal of other bytes fails its copy, which leaves
  // the installed pack in place.
  for (const Contender& c : contenders) {
    if (c.seal == Seal::None) continue;
    Paths wrong = p;
    wrong.sha256[0] = wrong.sha256[0] == '0' ? '1' : '0';
    const std::optional<struct stat> before = StatPath(p.installed);
    std::vector<std::string> args = {c.program, "--seal", std::to_string(size), wrong.sha256};
    if (c.seal == Seal::OnCopyThread) args.push_back("--hash-on-copy-thread");
    args.insert(args.end(), {p.source, p.installed});
    const Run run = Spawn(args, p.out);
    const std::optional<struct stat> after = StatPath(p.installed);
    if (!ExitedWith(run, 1) || !after || after->st_ino != before->st_ino) {
      Fail(c.label + " put in place a copy whose SHA-256 differs from its seal");
    }
  }

  RunRounds(contenders.size(), runs, [&](std::size_t index) {
    Contender& c = contenders[index];
    if (drop) {
      DropFromCache(p.installed);
      DropFromCache(p.old_copy);
    }
    if (c.kind == Kind::Ours)
      RunOurs(c, p, size);
    else
      RunPeer(c, p, size);
  });

  const Contender& ours = contenders[0];
  const Contender* over_old = nullptr;
  const Contender* fresh = nullptr;
  for (const Contender& c : contenders) {
    if (c.kind == Kind::CpOverOld) over_old = &c;
    if (c.kind == Kind::CpNew) fresh = &c;
  }
  for (const Contender& c : contenders) {
    if (c.kind == Kind::Ours) PrintSeries(c.label, c.whole, size);
  }
  const Contender& unsealed = contenders[0];
  PrintSeries("cp + sync (over the old copy)", over_old->whole, size);
  PrintSeries("cp (over the old copy)", over_old->copy_only, size);
  PrintSeries("ref: cp + sync, new file", fresh->whole, size);
  PrintSeries("ref: cp, new file", fresh->copy_only, size);
  for (const Contender& c : contenders) {
    if (c.kind != Kind::Ours) continue;
    PrintRatio(c.label, c.whole, "cp + sync", over_old->whole);
    PrintRatio(c.label, c.whole, "cp", over_old->copy_only);
    PrintRatio(c.label, c.whole, "cp + sync, new file", fresh->whole);
    if (c.seal != Seal::None) PrintRatio(c.label, c.whole, unsealed.label, unsealed.whole);
  }
  std::printf("  load average now %.2f\n", LoadAverage());
  std::fflush(stdout);
  return ours.whole.peak;
}

}  // namespace

int main(int argc, char** argv) {
  g_program = "bench_copy_pack";
  std::uint64_t size = 1ull << 30;
  std::uint64_t small_size = 256ull << 20;
  int runs = 5;
  bool drop = false;
  std::vector<Contender> contenders = {
      {"ours (CopyPackFile)", Kind::Ours, ""},
      {"ours, sealed", Kind::Ours, "", Seal::Beside},
      {"ours, sealed, one thread", Kind::Ours, "", Seal::OnCopyThread},
      {"cp + sync", Kind::CpOverOld, ""},
      {"cp + sync, new file", Kind::CpNew, ""},
  };
  ParseOptions(argc, argv,
               "[--size N] [--small-size N] [--runs N] [--drop-destinations]\n"
               "          [--variant LABEL=PROGRAM]... [--sealed-variant LABEL=PROGRAM]...\n"
               "  N takes a K, M or G suffix; defaults 1G, 256M, 5 runs\n",
               {SizeOption("--size", size),
                SizeOption("--small-size", small_size),
                RunsOption(runs),
                {"--drop-destinations", false, [&drop](const std::string&) { drop = true; }},
                VariantOption([&contenders](const std::string& label, const std::string& program) {
                  contenders.push_back({label, Kind::Ours, program});
                }),
                VariantOption(
                    [&contenders](const std::string& label, const std::string& program) {
                      contenders.push_back({label, Kind::Ours, program, Seal::Beside});
                    },
                    "--sealed-variant")});
  for (Contender& c : contenders) {
    if (c.kind == Kind::Ours && c.program.empty()) c.program = Tool("copy_pack_once");
  }

  MakeScratch("bench_copy_pack");
  AddScratchFile("child.out");
  for (const char* folder : {"shipped", "installed", "peer", "fresh"}) {
    AddScratchFolder(folder);
    AddScratchFile(std::string(folder) + "/data.pac");
  }
  // Left by an interrupted copy: the staged pack and the kept old one.
  AddScratchFile("installed/data.pac.tmp");
  AddScratchFile("installed/data.pac.old.tmp");
  // The source, the installed pack and its temporary, the two peer copies.
  NeedFreeSpace(5 * std::max(size, small_size) + (64ull << 20));

  std::printf("bench_copy_pack: files in %s, load average %.2f%s\n", Root().c_str(), LoadAverage(),
              drop ? "; destinations dropped from the cache before each run" : "");
  const long small_peak = Measure(small_size, runs, drop, contenders);
  const long peak = Measure(size, runs, drop, contenders);
  PrintPeakMemory(small_peak, MiB(small_size), peak, MiB(size));
  return 0;
}
