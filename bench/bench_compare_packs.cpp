// Times our pack comparison against `openssl dgst -sha1` and `sha1sum` on the same two equal
// files, read from the page cache, and prints the ratios and our peak memory.
//
// Usage: bench_compare_packs [--size N] [--small-size N] [--runs N]
//   N takes a K, M or G suffix (powers of 1024). Defaults: 1G, 256M, 5 runs.
//
// Each program runs as its own child process, timed from spawn to exit, so that all pay the
// same start-up and ru_maxrss of our child is the comparison's alone. The runs alternate their
// order, and the median is printed. Three reference points from sha1_read_loop come along:
// the plainest libcrypto loop, the reads alone, and two files hashed on two threads. The files
// live in a fresh folder under $TMPDIR (or /tmp) and are removed at the end, also on Ctrl-C.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kPackName = "data.pac";

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_compare_packs: %s\n", what.c_str());
  std::exit(1);
}

std::optional<std::uint64_t> ParseSize(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str()) return std::nullopt;
  const std::string suffix(end);
  std::uint64_t unit = 1;
  if (suffix == "K" || suffix == "k") unit = 1ull << 10;
  else if (suffix == "M" || suffix == "m") unit = 1ull << 20;
  else if (suffix == "G" || suffix == "g") unit = 1ull << 30;
  else if (!suffix.empty()) return std::nullopt;
  return value * unit;
}

std::string MiB(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f MiB", static_cast<double>(bytes) / (1 << 20));
  return text;
}

// The scratch folder, known to the signal handler so that an interrupted run leaves nothing.
char g_folder[4096];
char g_files[3][4096 + 64];
char g_subfolders[2][4096 + 32];

void RemoveScratch() {
  for (const char* file : g_files) {
    if (file[0] != '\0') ::unlink(file);
  }
  for (const char* folder : g_subfolders) {
    if (folder[0] != '\0') ::rmdir(folder);
  }
  if (g_folder[0] != '\0') ::rmdir(g_folder);
}

void OnSignal(int signal) {
  RemoveScratch();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void MakeScratch() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
                        "/bench_compare_packs.XXXXXX";
  if (pattern.size() >= sizeof g_folder) Fail("TMPDIR is too long");
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) Fail("cannot create a folder in " + pattern);
  std::memcpy(g_folder, buffer.data(), buffer.size());
  const char* names[2] = {"installed", "shipped"};
  for (int i = 0; i < 2; ++i) {
    std::snprintf(g_subfolders[i], sizeof g_subfolders[i], "%s/%s", g_folder, names[i]);
    if (::mkdir(g_subfolders[i], 0700) != 0) Fail(std::string("cannot create ") + g_subfolders[i]);
  }
  std::snprintf(g_files[0], sizeof g_files[0], "%s/%s", g_subfolders[0], kPackName);
  std::snprintf(g_files[1], sizeof g_files[1], "%s/%s", g_subfolders[1], kPackName);
  std::snprintf(g_files[2], sizeof g_files[2], "%s/peer.out", g_folder);
}

// Two files of the same pseudo-random bytes, written through a small buffer so that this
// process stays small: a spawned child's ru_maxrss starts from its parent's.
void WritePacks(std::uint64_t size) {
  int fds[2];
  for (int i = 0; i < 2; ++i) {
    fds[i] = ::open(g_files[i], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fds[i] < 0) Fail(std::string("cannot create ") + g_files[i]);
  }
  std::vector<std::uint64_t> chunk((1 << 20) / sizeof(std::uint64_t));
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t done = 0; done < size;) {
    for (std::uint64_t& word : chunk) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - done, chunk.size() * 8));
    for (int fd : fds) {
      const char* bytes = reinterpret_cast<const char*>(chunk.data());
      for (std::size_t written = 0; written < count;) {
        const ssize_t n = ::write(fd, bytes + written, count - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail(std::string("cannot write the packs: ") + std::strerror(errno));
        written += static_cast<std::size_t>(n);
      }
    }
    done += count;
  }
  for (int fd : fds) ::close(fd);
}

// Reads both files once so that every run finds them in the page cache.
void WarmPacks() {
  std::vector<char> buffer(1 << 20);
  for (int i = 0; i < 2; ++i) {
    const int fd = ::open(g_files[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail(std::string("cannot open ") + g_files[i]);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
  }
}

struct Run {
  double seconds;      // wall time
  double cpu_seconds;  // user and system time, less disturbed by other load on the machine
  long max_rss_kib;
  int status;
};

// Spawns the program with standard output into `out` and waits for it.
Run Spawn(const std::vector<std::string>& args, const char* out) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out, O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) Fail("cannot start " + args[0] + ": " + std::strerror(error));
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) Fail("wait4 failed");
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return Run{elapsed.count(), cpu, usage.ru_maxrss, status};
}

std::string ReadText(const char* path) {
  std::string text;
  if (std::FILE* file = std::fopen(path, "rb")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
  }
  return text;
}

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
      const bool bounded = (i == 0 || !std::isxdigit(static_cast<unsigned char>(line[i - 1]))) &&
                           (i + 40 == line.size() ||
                            !std::isxdigit(static_cast<unsigned char>(line[i + 40])));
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
  std::vector<Run> runs = {};
  std::string digest = {};
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double MedianSeconds(const Contender& c) {
  std::vector<double> seconds;
  for (const Run& run : c.runs) seconds.push_back(run.seconds);
  return Median(seconds);
}

double MedianCpuSeconds(const Contender& c) {
  std::vector<double> seconds;
  for (const Run& run : c.runs) seconds.push_back(run.cpu_seconds);
  return Median(seconds);
}

double MinSeconds(const Contender& c) {
  double best = c.runs.front().seconds;
  for (const Run& run : c.runs) best = std::min(best, run.seconds);
  return best;
}

long PeakKib(const Contender& c) {
  long peak = 0;
  for (const Run& run : c.runs) peak = std::max(peak, run.max_rss_kib);
  return peak;
}

// Every contender on two files of `size` bytes; returns our peak memory in KiB.
long Measure(std::uint64_t size, int runs, const std::string& tools) {
  std::printf("\n2 x %s, %d runs each, order alternating; medians (wall time also its min):\n",
              MiB(size).c_str(), runs);
  std::fflush(stdout);
  WritePacks(size);
  WarmPacks();

  const std::string loop = tools + "/sha1_read_loop";
  // Ours first, then the two peers; the rest are reference points, not contenders to beat.
  std::vector<Contender> contenders = {
      {"ours (ComparePacks)", {tools + "/compare_packs_once", g_subfolders[0], g_subfolders[1]},
       Proof::Ours},
      {"openssl dgst -sha1", {"openssl", "dgst", "-sha1", g_files[0], g_files[1]},
       Proof::Digests},
      {"sha1sum", {"sha1sum", g_files[0], g_files[1]}, Proof::Digests},
      {"ref: libcrypto, 64K", {loop, g_files[0], g_files[1]}, Proof::Digests},
      {"ref: reads only, 64K", {loop, "--no-hash", g_files[0], g_files[1]}, Proof::Reads},
      {"ref: 2 threads, 64K", {loop, "--threads", g_files[0], g_files[1]}, Proof::Digests},
  };
  for (int round = 0; round < runs; ++round) {
    for (std::size_t k = 0; k < contenders.size(); ++k) {
      Contender& c = contenders[(k + round) % contenders.size()];
      const Run run = Spawn(c.args, g_files[2]);
      const int expected = c.proof == Proof::Ours ? 2 : 0;
      if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != expected) {
        Fail(std::string(c.label) + " ended with status " + std::to_string(run.status));
      }
      if (c.proof == Proof::Digests) {
        const std::vector<std::string> digests = HexDigests(ReadText(g_files[2]));
        if (digests.size() != 2 || digests[0] != digests[1]) {
          Fail(std::string(c.label) + " did not give one digest for both files");
        }
        c.digest = digests[0];
      }
      c.runs.push_back(run);
    }
  }
  for (const Contender& c : contenders) {
    if (c.proof == Proof::Digests && c.digest != contenders[1].digest) {
      Fail(std::string(c.label) + " and openssl disagree on the digest");
    }
  }

  const double megabytes = 2.0 * static_cast<double>(size) / (1 << 20);
  for (const Contender& c : contenders) {
    const double median = MedianSeconds(c);
    std::printf("  %-22s wall %6.3f s (%.3f)  %5.0f MiB/s  cpu %6.3f s  peak %5ld KiB\n",
                c.label, median, MinSeconds(c), megabytes / median, MedianCpuSeconds(c),
                PeakKib(c));
  }
  const double our_time = MedianSeconds(contenders[0]);
  const double our_cpu = MedianCpuSeconds(contenders[0]);
  for (int peer = 1; peer <= 2; ++peer) {
    std::printf("  ours / %s: wall %.2f, cpu %.2f\n", contenders[peer].label,
                our_time / MedianSeconds(contenders[peer]),
                our_cpu / MedianCpuSeconds(contenders[peer]));
  }
  std::fflush(stdout);
  return PeakKib(contenders[0]);
}

std::string OwnFolder() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) Fail("cannot find this program's folder");
  std::string path(buffer.data(), static_cast<std::size_t>(n));
  return path.substr(0, path.find_last_of('/'));
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size = 1ull << 30;
  std::uint64_t small_size = 256ull << 20;
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if ((arg == "--size" || arg == "--small-size") && has_value) {
      const std::optional<std::uint64_t> value = ParseSize(argv[++i]);
      if (!value || *value == 0) Fail("bad size: " + std::string(argv[i]));
      (arg == "--size" ? size : small_size) = *value;
    } else if (arg == "--runs" && has_value) {
      runs = std::atoi(argv[++i]);
      if (runs < 1) Fail("bad run count: " + std::string(argv[i]));
    } else {
      std::fprintf(stderr, "usage: %s [--size N] [--small-size N] [--runs N]\n"
                           "  N takes a K, M or G suffix; defaults 1G, 256M, 5 runs\n",
                   argv[0]);
      return 64;
    }
  }
  const std::string tools = OwnFolder();
  for (const char* tool : {"compare_packs_once", "sha1_read_loop"}) {
    const std::string path = tools + "/" + tool;
    if (::access(path.c_str(), X_OK) != 0) Fail("cannot find " + path);
  }

  MakeScratch();
  std::atexit(RemoveScratch);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, OnSignal);

  struct statvfs space {};
  const std::uint64_t needed = 2 * std::max(size, small_size) + (64ull << 20);
  if (::statvfs(g_folder, &space) == 0 &&
      static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize < needed) {
    Fail(std::string("not enough free space in ") + g_folder + " for " + MiB(needed));
  }

  std::printf("bench_compare_packs: files in %s\n", g_folder);
  const long small_peak = Measure(small_size, runs, tools);
  const long peak = Measure(size, runs, tools);

  struct rusage self {};
  ::getrusage(RUSAGE_SELF, &self);
  std::printf("\nour peak memory: %ld KiB at 2 x %s, %ld KiB at 2 x %s "
              "(this driver, whose size a child starts from: %ld KiB)\n",
              small_peak, MiB(small_size).c_str(), peak, MiB(size).c_str(), self.ru_maxrss);
  return 0;
}
