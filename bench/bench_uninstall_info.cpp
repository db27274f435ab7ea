// Times our update of the install record (load and split, add the packs' lines, save) on a
// large record against `cp` of the same file, with and without `sync` of the copy, and prints
// the time per MiB at several sizes, the ratios, and our peak memory beside the file size.
//
// Usage: bench_uninstall_info [--sizes N,N,...] [--runs N] [--variant LABEL=PROGRAM]...
//   N takes a K, M or G suffix (powers of 1024). Defaults: 25M,50M,100M, 5 runs.
//   A variant is another build of uninstall_info_once (from a changed tree), run as one more
//   contender with the same checks as ours.
//
// Ours runs in its own child (uninstall_info_once), which times its steps and whose ru_maxrss
// is the record's alone. The peers copy the record over an older copy of it, as the save
// replaces the record, and, as a reference, into a new file. Rounds rotate the order; the
// figures are medians. The files live in a fresh folder under $TMPDIR (or /tmp) and are
// removed at the end, also on Ctrl-C.
#include <sstream>

#include "bench_support.h"

namespace {

using namespace bench;

struct SizeResult {
  std::uint64_t bytes = 0;
  double load = 0, save = 0, whole = 0, cp = 0, cp_sync = 0;  // median seconds
  long peak = 0;
};

void PrintLine(const char* label, const Series& s, double mib, bool with_cpu) {
  const double median = Median(s.wall);
  std::printf("  %-30s %7.3f s (%.3f)  %6.2f ms/MiB", label, median, Minimum(s.wall),
              1000 * median / mib);
  if (with_cpu) std::printf("  cpu %6.3f s  peak %7ld KiB", Median(s.cpu), s.peak);
  std::printf("\n");
}

// Ours or another build of it (a variant from a changed tree).
struct Ours {
  std::string label;
  std::string program;
  Series load = {}, add = {}, save = {}, whole = {};
};

// The first run appends the added lines; later ones find them at the end.
void RunOurs(Ours& ours, const std::string& record_path, const Record& record,
             std::uint64_t added_bytes, const std::string& out) {
  const Run run = Spawn({ours.program, record_path}, out);
  if (!ExitedWith(run, 0)) Fail(ours.label + " failed, status " + std::to_string(run.status));
  std::istringstream text(ReadText(out));
  std::string word[4];
  unsigned long long lines = 0;
  double seconds[3] = {};
  text >> word[0] >> lines >> word[1] >> seconds[0] >> word[2] >> seconds[1] >> word[3] >>
      seconds[2];
  const std::optional<struct stat> info = StatPath(record_path);
  if (!text || lines != record.lines + 3 || !info ||
      static_cast<std::uint64_t>(info->st_size) != record.bytes + added_bytes ||
      StatPath(record_path + ".tmp")) {
    Fail(ours.label + " did not leave the record with its lines and the three added ones");
  }
  ours.load.Add(seconds[0]);
  ours.add.Add(seconds[1]);
  ours.save.Add(seconds[2]);
  ours.whole.Add(run);
}

SizeResult Measure(std::uint64_t size, int runs, std::vector<Ours> ours) {
  const std::string record_path = Root() + "/Setup.dat";
  const std::string old_copy = Root() + "/peer/Setup.dat";
  const std::string new_copy = Root() + "/fresh/Setup.dat";
  const std::string out = Root() + "/child.out";

  const Record record = WriteRecord(record_path, size);
  const std::uint64_t added_bytes = AddedLinesSize();
  const double mib = InMiB(record.bytes);
  std::printf("\nrecord of %.1f MiB, %llu lines; %d runs each, order rotating; medians (min):\n",
              mib, static_cast<unsigned long long>(record.lines), runs);
  std::fflush(stdout);
  // The peer replaces an older copy of the record, as our save does.
  if (!ExitedWith(Spawn({"cp", record_path, old_copy}, out), 0)) Fail("cannot copy the record");
  SyncPath(old_copy);
  WarmFile(record_path);

  Series cp_old, cp_sync_old, cp_new, cp_sync_new, startup;
  // Ours and its variants, then cp over the old copy, cp into a new file, and `true`.
  RunRounds(ours.size() + 3, runs, [&](std::size_t slot) {
    if (slot < ours.size()) {
      RunOurs(ours[slot], record_path, record, added_bytes, out);
    } else if (slot < ours.size() + 2) {
      const bool fresh = slot == ours.size() + 1;
      const std::uint64_t source_size = StatPath(record_path)->st_size;
      const PeerRun run = CopyThenSync(record_path, fresh ? new_copy : old_copy, fresh, source_size,
                                       out, "cp or sync failed");
      (fresh ? cp_new : cp_old).Add(run.copy);
      (fresh ? cp_sync_new : cp_sync_old).Add(run.durable);
    } else {
      // What spawning alone costs, since ours is timed inside its child and cp is not.
      const Run run = Spawn({"true"}, out);
      if (!ExitedWith(run, 0)) Fail("true failed");
      startup.Add(run);
    }
  });

  for (const Ours& o : ours) {
    const std::string prefix = o.label + ": ";
    PrintLine((prefix + "load + split").c_str(), o.load, mib, false);
    std::printf("  %-30s %7.3f s\n", (prefix + "add 3 lines").c_str(), Median(o.add.wall));
    PrintLine((prefix + "save").c_str(), o.save, mib, false);
    PrintLine((prefix + "whole child").c_str(), o.whole, mib, true);
  }
  PrintLine("cp over the old copy", cp_old, mib, true);
  PrintLine("cp + sync over the old copy", cp_sync_old, mib, true);
  PrintLine("ref: cp, new file", cp_new, mib, true);
  PrintLine("ref: cp + sync, new file", cp_sync_new, mib, true);
  std::printf("  %-30s %7.3f s\n", "ref: start-up (true)", Median(startup.wall));
  const double cp = Median(cp_old.wall);
  const double cp_sync = Median(cp_sync_old.wall);
  for (const Ours& o : ours) {
    std::printf("  %s load + split / cp: %.2f\n", o.label.c_str(), Median(o.load.wall) / cp);
    std::printf("  %s save / cp + sync: %.2f (new file: %.2f)\n", o.label.c_str(),
                Median(o.save.wall) / cp_sync, Median(o.save.wall) / Median(cp_sync_new.wall));
    std::printf("  %s whole / cp + sync: %.2f\n", o.label.c_str(), Median(o.whole.wall) / cp_sync);
    std::printf("  %s peak: %ld KiB, %.2f times the record\n", o.label.c_str(), o.whole.peak,
                o.whole.peak / (mib * 1024));
  }
  std::printf("  load average now %.2f\n", LoadAverage());
  std::fflush(stdout);

  SizeResult result;
  result.bytes = record.bytes;
  result.load = Median(ours[0].load.wall);
  result.save = Median(ours[0].save.wall);
  result.whole = Median(ours[0].whole.wall);
  result.cp = cp;
  result.cp_sync = cp_sync;
  result.peak = ours[0].whole.peak;
  return result;
}

// The record sizes of --sizes, comma-separated.
std::vector<std::uint64_t> ParseSizes(const std::string& text) {
  std::vector<std::uint64_t> sizes;
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) {
    const std::optional<std::uint64_t> value = ParseSize(item);
    // The record is refused above 2 GiB - 1; keep well below, and above a few lines.
    if (!value || *value < 1024 || *value > (1ull << 30)) Fail("bad size: " + item);
    sizes.push_back(*value);
  }
  if (sizes.empty()) Fail("no sizes");
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  g_program = "bench_uninstall_info";
  std::vector<std::uint64_t> sizes = {25ull << 20, 50ull << 20, 100ull << 20};
  int runs = 5;
  std::vector<Ours> ours = {{"ours", ""}};
  ParseOptions(argc, argv,
               "[--sizes N,N,...] [--runs N] [--variant LABEL=PROGRAM]...\n"
               "  N takes a K, M or G suffix; defaults 25M,50M,100M, 5 runs\n",
               {{"--sizes", true, [&sizes](const std::string& text) { sizes = ParseSizes(text); }},
                RunsOption(runs),
                VariantOption([&ours](const std::string& label, const std::string& program) {
                  ours.push_back({label, program});
                })});
  ours[0].program = Tool("uninstall_info_once");

  MakeScratch("bench_uninstall_info");
  AddScratchFile("Setup.dat");
  AddScratchFile("Setup.dat.tmp");  // left by an interrupted save
  AddScratchFile("child.out");
  AddScratchFolder("peer");
  AddScratchFile("peer/Setup.dat");
  AddScratchFolder("fresh");
  AddScratchFile("fresh/Setup.dat");
  const std::uint64_t largest = *std::max_element(sizes.begin(), sizes.end());
  NeedFreeSpace(4 * largest + (64ull << 20));

  std::printf("bench_uninstall_info: files in %s, load average %.2f\n", Root().c_str(),
              LoadAverage());
  std::vector<SizeResult> results;
  for (const std::uint64_t size : sizes) results.push_back(Measure(size, runs, ours));

  std::printf("\ntime per MiB (medians), load average now %.2f:\n", LoadAverage());
  std::printf("  %-22s", "record");
  for (const SizeResult& r : results) std::printf(" %9.1f MiB", InMiB(r.bytes));
  std::printf("\n");
  const auto row = [&](const char* label, double SizeResult::*field) {
    std::printf("  %-22s", label);
    for (const SizeResult& r : results) {
      std::printf(" %7.2f ms   ", 1000 * (r.*field) / InMiB(r.bytes));
    }
    std::printf("\n");
  };
  row("ours: load + split", &SizeResult::load);
  row("ours: save", &SizeResult::save);
  row("cp", &SizeResult::cp);
  row("cp + sync", &SizeResult::cp_sync);
  std::printf("  %-22s", "our peak / record size");
  for (const SizeResult& r : results) std::printf(" %7.2f      ", r.peak / (InMiB(r.bytes) * 1024));
  std::printf("\n  (this driver, whose size a child starts from: %ld KiB)\n", OwnPeakKib());
  return 0;
}
