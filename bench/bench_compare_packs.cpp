// Times our pack comparison against `openssl dgst -sha1` and `sha1sum` on the same two equal
// files, read from the page cache, and prints the ratios and our peak memory.
//
// Usage: bench_compare_packs [--size N] [--small-size N] [--runs N] [--busy N]
//   N takes a K, M or G suffix (powers of 1024). Defaults: 1G, 256M, 5 runs.
//   --busy N keeps N cores busy while every contender runs (spinning threads of this driver),
//   as a player's machine with other work on it would be.
//
// Each program runs as its own child process, timed from spawn to exit, so that all pay the
// same start-up and ru_maxrss of our child is the comparison's alone. The runs alternate their
// order, and the median is printed. Three reference points from sha1_read_loop come along:
// the plainest libcrypto loop, the reads alone, and two files hashed on two threads. The files
// live in a fresh folder under $TMPDIR (or /tmp) and are removed at the end, also on Ctrl-C.
#include <atomic>
#include <cctype>
#include <optional>
#include <thread>

#include "bench_support.h"

namespace {

using namespace bench;

// The 40 hex digits of SHA-1 that the line holds, in either program's output format.
std::vector<std::string> HexDigests(const std::string& text) {
  std::vector<std::string> digests;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    for (std::size_t i = 0; i + 40 <= line.size(); ++i) {
      const std::string candidate = line.substr(i, 40);
      const bool bounded =
          (i == 0 || !std::isxdigit(static_cast<unsigned char>(line[i - 1]))) &&
          (i + 40 == line.size() || !std::isxdigit(static_cast<unsigned char>(line[i + 40])));
      if (bounded && std::all_of(candidate.begin(), candidate.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c));
          })) {
        digests.push_back(candidate);
        break;
      }
    }
    start = end + 1;
  }
  return digests;
}

// How a contender's run is known to have done the whole work.
enum class Proof {
  Ours,     // exit code 2, AlreadyCurrent: both files read whole, equal digests
  Digests,  // exit code 0 and one digest for both files
  Reads,    // exit code 0
};

struct Contender {
  const char* label;
  std::vector<std::string> args;
  Proof proof;
  Series runs = {};
  std::string digest = {};
};

// Threads that keep cores busy for as long as they live.
class BusyCores {
 public:
  explicit BusyCores(int count) {
    for (int i = 0; i < count; ++i) {
      spinners_.emplace_back([this] {
        volatile unsigned long turns = 0;
        while (!stop_.load(std::memory_order_relaxed)) turns = turns + 1;
      });
    }
  }
  ~BusyCores() {
    stop_ = true;
    for (std::thread& spinner : spinners_) spinner.join();
  }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> spinners_;
};

// Every contender on two files of `size` bytes, with `busy` cores kept busy while they run;
// returns our peak memory in KiB.
long Measure(std::uint64_t size, int runs, int busy, const std::string& ours,
             const std::string& loop) {
  const std::string installed = Root() + "/installed";
  const std::string shipped = Root() + "/shipped";
  const std::string installed_pack = installed + "/data.pac";
  const std::string shipped_pack = shipped + "/data.pac";
  const std::string out = Root() + "/peer.out";

  std::printf("\n2 x %s, %d runs each, order alternating; medians (wall time also its min):\n",
              MiB(size).c_str(), runs);
  std::fflush(stdout);
  WriteRandomFiles({installed_pack, shipped_pack}, size, 0x9E3779B97F4A7C15ull);
  WarmFile(installed_pack);
  WarmFile(shipped_pack);

  // Ours first, then the two peers; the rest are reference points, not contenders to beat.
  std::vector<Contender> contenders = {
      {"ours (ComparePacks)", {ours, installed, shipped}, Proof::Ours},
      {"openssl dgst -sha1",
       {"openssl", "dgst", "-sha1", installed_pack, shipped_pack},
       Proof::Digests},
      {"sha1sum", {"sha1sum", installed_pack, shipped_pack}, Proof::Digests},
      {"ref: libcrypto, 64K", {loop, installed_pack, shipped_pack}, Proof::Digests},
      {"ref: reads only, 64K", {loop, "--no-hash", installed_pack, shipped_pack}, Proof::Reads},
      {"ref: 2 threads, 64K", {loop, "--threads", installed_pack, shipped_pack}, Proof::Digests},
  };
  std::optional<BusyCores> busy_cores(std::in_place, busy);
  RunRounds(contenders.size(), runs, [&](std::size_t index) {
    Contender& c = contenders[index];
    const Run run = Spawn(c.args, out);
    if (!ExitedWith(run, c.proof == Proof::Ours ? 2 : 0)) {
      Fail(std::string(c.label) + " ended with status " + std::to_string(run.status));
    }
    if (c.proof == Proof::Digests) {
      const std::vector<std::string> digests = HexDigests(ReadText(out));
      if (digests.size() != 2 || digests[0] != digests[1]) {
        Fail(std::string(c.label) + " did not give one digest for both files");
      }
      c.digest = digests[0];
    }
    c.runs.Add(run);
  });
  busy_cores.reset();
  for (const Contender& c : contenders) {
    if (c.proof == Proof::Digests && c.digest != contenders[1].digest) {
      Fail(std::string(c.label) + " and openssl disagree on the digest");
    }
  }

  const double megabytes = 2 * InMiB(size);
  for (const Contender& c : contenders) PrintThroughput(c.label, 22, c.runs, megabytes, 5);
  // The two peers, and the reference that hashes both files at once as ours does.
  for (std::size_t peer : {1, 2, 5}) {
    PrintRatio("ours", contenders[0].runs, contenders[peer].label, contenders[peer].runs);
  }
  std::fflush(stdout);
  return contenders[0].runs.peak;
}

}  // namespace

int main(int argc, char** argv) {
  g_program = "bench_compare_packs";
  std::uint64_t size = 1ull << 30;
  std::uint64_t small_size = 256ull << 20;
  int runs = 5;
  int busy = 0;
  ParseOptions(argc, argv,
               "[--size N] [--small-size N] [--runs N] [--busy N]\n"
               "  N takes a K, M or G suffix; defaults 1G, 256M, 5 runs, no busy core\n",
               {SizeOption("--size", size),
                SizeOption("--small-size", small_size),
                RunsOption(runs),
                {"--busy", true, [&busy](const std::string& text) {
                   busy = std::atoi(text.c_str());
                   if (busy < 1) Fail("bad count of busy cores: " + text);
                 }}});
  const std::string ours = Tool("compare_packs_once");
  const std::string loop = Tool("sha1_read_loop");

  MakeScratch("bench_compare_packs");
  AddScratchFile("peer.out");
  for (const char* folder : {"installed", "shipped"}) {
    AddScratchFolder(folder);
    AddScratchFile(std::string(folder) + "/data.pac");
  }
  NeedFreeSpace(2 * std::max(size, small_size) + (64ull << 20));

  std::printf("bench_compare_packs: files in %s; %d of %u cores kept busy\n", Root().c_str(), busy,
              std::thread::hardware_concurrency());
  const long small_peak = Measure(small_size, runs, busy, ours, loop);
  const long peak = Measure(size, runs, busy, ours, loop);
  PrintPeakMemory(small_peak, "2 x " + MiB(small_size), peak, "2 x " + MiB(size));
  return 0;
}
