// What the benchmark drivers share: the command line, a scratch folder that is removed also on
// Ctrl-C, children spawned and timed one at a time in rotating rounds, medians and their lines.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

inline const char* g_program = "bench";

[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", g_program, what.c_str());
  std::exit(1);
}

// A count of bytes with an optional K, M or G suffix (powers of 1024).
inline std::optional<std::uint64_t> ParseSize(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || value == 0) return std::nullopt;
  const std::string suffix(end);
  std::uint64_t unit = 1;
  if (suffix == "K" || suffix == "k")
    unit = 1ull << 10;
  else if (suffix == "M" || suffix == "m")
    unit = 1ull << 20;
  else if (suffix == "G" || suffix == "g")
    unit = 1ull << 30;
  else if (!suffix.empty())
    return std::nullopt;
  return value * unit;
}

inline double InMiB(std::uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

inline std::string MiB(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f MiB", InMiB(bytes));
  return text;
}

// One option of a driver's command line; `apply` gets the value, or "" for a flag.
struct Option {
  const char* name;
  bool takes_value;
  std::function<void(const std::string&)> apply;
};

// Applies the options in the order given; anything unknown, or an option without its value,
// prints "usage: PROGRAM " + usage and ends with 64.
inline void ParseOptions(int argc, char** argv, const char* usage,
                         const std::vector<Option>& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const Option* option = nullptr;
    for (const Option& candidate : options) {
      if (arg == candidate.name) option = &candidate;
    }
    if (option == nullptr || (option->takes_value && i + 1 >= argc)) {
      std::fprintf(stderr, "usage: %s %s", argv[0], usage);
      std::exit(64);
    }
    option->apply(option->takes_value ? argv[++i] : "");
  }
}

inline Option SizeOption(const char* name, std::uint64_t& size) {
  return {name, true, [&size](const std::string& text) {
            const std::optional<std::uint64_t> value = ParseSize(text);
            if (!value) Fail("bad size: " + text);
            size = *value;
          }};
}

inline Option RunsOption(int& runs) {
  return {"--runs", true, [&runs](const std::string& text) {
            runs = std::atoi(text.c_str());
            if (runs < 1) Fail("bad run count: " + text);
          }};
}

// --variant LABEL=PROGRAM: another build of our child (from a changed tree), run as one more
// contender with the same checks as ours.
inline Option VariantOption(
    std::function<void(const std::string& label, const std::string& program)> add,
    const char* name = "--variant") {
  return {name, true, [add](const std::string& value) {
            const std::size_t equals = value.find('=');
            if (equals == std::string::npos || equals == 0) Fail("bad variant: " + value);
            const std::string program = value.substr(equals + 1);
            if (::access(program.c_str(), X_OK) != 0) Fail("cannot run " + value);
            add(value.substr(0, equals), program);
          }};
}

// The scratch folder and what lies in it, in fixed storage so that the signal handler can
// remove them without allocating. Files go first, then subfolders, newest first, then the root.
constexpr int kMaxScratchPaths = 32;
constexpr std::size_t kMaxScratchPath = 4096 + 64;
inline char g_root[kMaxScratchPath];
inline char g_files[kMaxScratchPaths][kMaxScratchPath];
inline char g_folders[kMaxScratchPaths][kMaxScratchPath];
inline int g_file_count = 0;
inline int g_folder_count = 0;
// The child being waited for: a signal to this driver alone (SIGTERM) would leave it writing
// into the folder while the folder is removed.
inline volatile pid_t g_child = 0;

inline void RemoveScratch() {
  for (int i = 0; i < g_file_count; ++i) ::unlink(g_files[i]);
  for (int i = g_folder_count; i-- > 0;) ::rmdir(g_folders[i]);
  if (g_root[0] != '\0') ::rmdir(g_root);
}

inline void OnSignal(int signal) {
  const pid_t child = g_child;
  if (child > 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  RemoveScratch();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

inline std::string Root() { return g_root; }

// Registers a path under the root for removal; `folder` ones are created now.
inline std::string AddScratch(const std::string& relative, bool folder) {
  const std::string path = Root() + "/" + relative;
  int& count = folder ? g_folder_count : g_file_count;
  char(*table)[kMaxScratchPath] = folder ? g_folders : g_files;
  if (count == kMaxScratchPaths || path.size() >= kMaxScratchPath) Fail("too many scratch paths");
  std::memcpy(table[count], path.c_str(), path.size() + 1);
  ++count;
  if (folder && ::mkdir(path.c_str(), 0700) != 0) Fail("cannot create " + path);
  return path;
}

inline std::string AddScratchFile(const std::string& relative) {
  return AddScratch(relative, false);
}
inline std::string AddScratchFolder(const std::string& relative) {
  return AddScratch(relative, true);
}

// A fresh folder under $TMPDIR (or /tmp), removed at exit and on SIGINT, SIGTERM and SIGHUP.
inline void MakeScratch(const char* name) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string pattern =
      std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/" + name + ".XXXXXX";
  // The paths under it must stay short enough for the program's own path limits.
  if (pattern.size() > 160) Fail("TMPDIR is too long: " + pattern);
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) Fail("cannot create a folder in " + pattern);
  std::memcpy(g_root, buffer.data(), buffer.size());
  std::atexit(RemoveScratch);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, OnSignal);
}

inline void NeedFreeSpace(std::uint64_t bytes) {
  struct statvfs space {};
  if (::statvfs(g_root, &space) == 0 &&
      static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize < bytes) {
    Fail("not enough free space in " + Root() + " for " + MiB(bytes));
  }
}

inline void WriteAll(int fd, const void* data, std::size_t size, const std::string& path) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("cannot write " + path + ": " + std::strerror(errno));
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Puts the file, or the folder's entries, on the disk, so that no write-back left by one run
// falls into the next one's time.
inline void SyncPath(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("cannot open " + path);
  if (::fsync(fd) != 0) Fail("cannot sync " + path);
  ::close(fd);
}

// One xorshift step, for the benches' pseudo-random bytes.
inline std::uint64_t NextRandom(std::uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

// Pseudo-random bytes through a small buffer, so that this process stays small: a spawned
// child's ru_maxrss starts from its parent's. Every path gets the same bytes; the files end up
// on the disk and in the cache.
inline void WriteRandomFiles(const std::vector<std::string>& paths, std::uint64_t size,
                             std::uint64_t seed) {
  std::vector<int> fds;
  for (const std::string& path : paths) {
    fds.push_back(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fds.back() < 0) Fail("cannot create " + path);
  }
  std::vector<std::uint64_t> chunk((64 << 10) / sizeof(std::uint64_t));
  std::uint64_t state = seed | 1;
  for (std::uint64_t done = 0; done < size;) {
    for (std::uint64_t& word : chunk) word = NextRandom(state);
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - done, chunk.size() * 8));
    for (std::size_t i = 0; i < fds.size(); ++i) WriteAll(fds[i], chunk.data(), count, paths[i]);
    done += count;
  }
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (::fsync(fds[i]) != 0) Fail("cannot sync " + paths[i]);
    ::close(fds[i]);
  }
}

// Reads the file once so that every run finds it in the page cache.
inline void WarmFile(const std::string& path) {
  std::vector<char> buffer(64 << 10);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("cannot open " + path);
  while (::read(fd, buffer.data(), buffer.size()) > 0) {
  }
  ::close(fd);
}

inline std::optional<struct stat> StatPath(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

// Whether the copy holds the source's bytes, by 64 KiB samples every 64 MiB and at the end: a
// full comparison would read a dropped copy back into the cache and change what the next run
// meets.
inline bool SameSamples(const std::string& a, const std::string& b, std::uint64_t size) {
  const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
  const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
  bool same = fa >= 0 && fb >= 0;
  constexpr std::uint64_t kSample = 64 << 10;
  std::vector<char> ba(kSample), bb(kSample);
  std::vector<std::uint64_t> offsets;
  for (std::uint64_t offset = 0; offset < size; offset += 64ull << 20) offsets.push_back(offset);
  offsets.push_back(size > kSample ? size - kSample : 0);
  for (const std::uint64_t offset : offsets) {
    if (!same) break;
    const std::size_t count = static_cast<std::size_t>(std::min(kSample, size - offset));
    const off_t at = static_cast<off_t>(offset);
    same = ::pread(fa, ba.data(), count, at) == static_cast<ssize_t>(count) &&
           ::pread(fb, bb.data(), count, at) == static_cast<ssize_t>(count) &&
           std::memcmp(ba.data(), bb.data(), count) == 0;
  }
  if (fa >= 0) ::close(fa);
  if (fb >= 0) ::close(fb);
  return same;
}

// The names in `folder` that end in ".tmp": what a write-then-replace left behind.
inline std::vector<std::string> TemporaryFiles(const std::string& folder) {
  std::vector<std::string> names;
  DIR* const entries = ::opendir(folder.c_str());
  if (entries == nullptr) Fail("cannot list " + folder);
  while (const dirent* entry = ::readdir(entries)) {
    const std::string name = entry->d_name;
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) names.push_back(name);
  }
  ::closedir(entries);
  return names;
}

struct Run {
  double seconds = 0;      // wall time
  double cpu_seconds = 0;  // user and system time, less disturbed by other load on the machine
  long max_rss_kib = 0;
  int status = 0;

  // Two children one after the other count as one run.
  Run& operator+=(const Run& other) {
    seconds += other.seconds;
    cpu_seconds += other.cpu_seconds;
    max_rss_kib = std::max(max_rss_kib, other.max_rss_kib);
    if (status == 0) status = other.status;
    return *this;
  }
};

// Spawns the program with standard output into `out` and waits for it, timed from spawn to
// exit so that every contender pays the same start-up.
inline Run Spawn(const std::vector<std::string>& args, const std::string& out) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) Fail("cannot start " + args[0] + ": " + std::strerror(error));
  g_child = pid;
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) Fail("wait4 failed");
  }
  g_child = 0;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  Run run;
  run.seconds = elapsed.count();
  run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.max_rss_kib = usage.ru_maxrss;
  run.status = status;
  return run;
}

// One contender's runs.
struct Series {
  std::vector<double> wall, cpu;
  long peak = 0;

  void Add(const Run& run) {
    wall.push_back(run.seconds);
    cpu.push_back(run.cpu_seconds);
    peak = std::max(peak, run.max_rss_kib);
  }
  void Add(double seconds) { wall.push_back(seconds); }
};

// Runs every one of `count` contenders once a round; each round starts one later, so that no
// contender always follows the same one.
inline void RunRounds(std::size_t count, int runs, const std::function<void(std::size_t)>& run) {
  for (int round = 0; round < runs; ++round) {
    for (std::size_t k = 0; k < count; ++k) run((k + static_cast<std::size_t>(round)) % count);
  }
}

inline bool ExitedWith(const Run& run, int code) {
  return WIFEXITED(run.status) && WEXITSTATUS(run.status) == code;
}

// The peer of a durable replace: `cp` of the source, then `sync` of the copy (an fsync, as our
// code makes). `fresh` copies into a new file instead of over the older copy at `target`.
struct PeerRun {
  Run copy;     // cp alone
  Run durable;  // cp and sync
};

inline PeerRun CopyThenSync(const std::string& source, const std::string& target, bool fresh,
                            std::uint64_t size, const std::string& out,
                            const std::string& failure) {
  if (fresh) {
    // Out of the time: the removal of the last copy and the freeing of its blocks.
    ::unlink(target.c_str());
    SyncPath(target.substr(0, target.find_last_of('/')));
  }
  PeerRun run;
  run.copy = Spawn({"cp", source, target}, out);
  run.durable = run.copy;
  run.durable += Spawn({"sync", target}, out);
  const std::optional<struct stat> info = StatPath(target);
  if (run.durable.status != 0 || !info || static_cast<std::uint64_t>(info->st_size) != size) {
    Fail(failure);
  }
  return run;
}

// The same for several files: one `cp` of all the sources into `folder`, over the older copies
// there, then one `sync` of all the copies.
inline PeerRun CopyThenSync(const std::vector<std::string>& sources, const std::string& folder,
                            const std::string& out, const std::string& failure) {
  std::vector<std::string> copy = {"cp"}, sync = {"sync"};
  for (const std::string& source : sources) {
    copy.push_back(source);
    sync.push_back(folder + source.substr(source.find_last_of('/')));
  }
  copy.push_back(folder);
  PeerRun run;
  run.copy = Spawn(copy, out);
  run.durable = run.copy;
  run.durable += Spawn(sync, out);
  bool whole = run.durable.status == 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::optional<struct stat> source = StatPath(sources[i]);
    const std::optional<struct stat> target = StatPath(sync[i + 1]);
    whole = whole && source && target && source->st_size == target->st_size;
  }
  if (!whole) Fail(failure);
  return run;
}

inline std::string ReadText(const std::string& path) {
  std::string text;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
  }
  return text;
}

// The lines an update adds to the install record.
inline const char* const kAddedLines[] = {"F csv.pac;\r\n", "F data.pac;\r\n", "F patch.pac;\r\n"};

inline std::uint64_t AddedLinesSize() {
  std::uint64_t bytes = 0;
  for (const char* line : kAddedLines) bytes += std::strlen(line);
  return bytes;
}

struct Record {
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;
};

// A record of file lines up to `size` bytes: mostly plain names, a quarter of them in Shift-JIS,
// some with 0x5C ('\') as the second byte of a character. Synced to the disk.
inline Record WriteRecord(const std::string& path, std::uint64_t size) {
  static const char* const kPatterns[] = {
      "F data\\file_%06u.pac;\r\n",
      "F data\\file_%06u.pac;\r\n",
      "F data\\bgm\\track_%06u.ogg;\r\n",
      "F data\\se\\click_%06u.wav;\r\n",
      "F data\\file_%06u.pac;\r\n",
      "F data\\movie\\op_%06u.mpg;\r\n",
      "F data\\\x83\x7B\x83\x43\x83\x58\\voice_%06u.ogg;\r\n",             // ボイス
      "F data\\\x83\x5C\x81\x5B\x83\x58\\\x95\x5C\x8E\xA6_%06u.txt;\r\n",  // ソース\表示
  };
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Fail("cannot create " + path);
  Record record;
  std::string chunk;
  char line[96];
  for (unsigned i = 0;; ++i) {
    const int n = std::snprintf(line, sizeof line, kPatterns[i % 8], i);
    if (record.bytes + static_cast<unsigned>(n) > size) break;
    chunk.append(line, static_cast<std::size_t>(n));
    record.bytes += static_cast<unsigned>(n);
    ++record.lines;
    if (chunk.size() >= (64 << 10)) {
      WriteAll(fd, chunk.data(), chunk.size(), path);
      chunk.clear();
    }
  }
  WriteAll(fd, chunk.data(), chunk.size(), path);
  if (::fsync(fd) != 0) Fail("cannot sync " + path);
  ::close(fd);
  return record;
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline double Minimum(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

// "  LABEL  wall MEDIAN s (MIN)  RATE MiB/s  cpu MEDIAN s  peak KIB KiB", `mib` done per run.
inline void PrintThroughput(const std::string& label, int label_width, const Series& s, double mib,
                            int peak_width) {
  const double median = Median(s.wall);
  std::printf("  %-*s wall %6.3f s (%.3f)  %5.0f MiB/s  cpu %6.3f s  peak %*ld KiB\n", label_width,
              label.c_str(), median, Minimum(s.wall), mib / median, Median(s.cpu), peak_width,
              s.peak);
}

inline void PrintRatio(const std::string& ours_label, const Series& ours,
                       const std::string& peer_label, const Series& peer) {
  std::printf("  %s / %s: wall %.2f, cpu %.2f\n", ours_label.c_str(), peer_label.c_str(),
              Median(ours.wall) / Median(peer.wall), Median(ours.cpu) / Median(peer.cpu));
}

inline std::string OwnFolder() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) Fail("cannot find this program's folder");
  std::string path(buffer.data(), static_cast<std::size_t>(n));
  return path.substr(0, path.find_last_of('/'));
}

inline std::string Tool(const std::string& name) {
  const std::string path = OwnFolder() + "/" + name;
  if (::access(path.c_str(), X_OK) != 0) Fail("cannot find " + path);
  return path;
}

inline long OwnPeakKib() {
  struct rusage self {};
  ::getrusage(RUSAGE_SELF, &self);
  return self.ru_maxrss;
}

inline double LoadAverage() {
  double load[1] = {0};
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// The last line of a driver that measures two sizes: our child's peak at each, beside the
// driver's own, below which no child can read.
inline void PrintPeakMemory(long small_peak, const std::string& small, long peak,
                            const std::string& large) {
  std::printf(
      "\nour peak memory: %ld KiB at %s, %ld KiB at %s "
      "(this driver, whose size a child starts from: %ld KiB)\n",
      small_peak, small.c_str(), peak, large.c_str(), OwnPeakKib());
}

}  // namespace bench
