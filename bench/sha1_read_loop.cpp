// Reference points for the comparison benchmark: the plainest libcrypto SHA-1 over read(2),
// the same reads without hashing, and both files hashed at once on two threads. They tell
// what the hardware allows, so that our figures can be read against it.
//
// Usage: sha1_read_loop [--chunk N] [--no-hash] [--threads] FILE...
// Prints "digest  file" per file, as sha1sum does (nothing with --no-hash).
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Job {
  const char* path;
  std::size_t chunk;
  bool hash;
  bool ok = false;
  unsigned char digest[EVP_MAX_MD_SIZE] = {};
  unsigned int length = 0;
};

void RunJob(Job& job) {
  const int fd = ::open(job.path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<unsigned char> buffer(job.chunk);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool ok = context != nullptr && EVP_DigestInit_ex(context, EVP_sha1(), nullptr) == 1;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) {
      ok = ok && n == 0;
      break;
    }
    if (job.hash) EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(n));
  }
  if (ok && job.hash) ok = EVP_DigestFinal_ex(context, job.digest, &job.length) == 1;
  EVP_MD_CTX_free(context);
  ::close(fd);
  job.ok = ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t chunk = 64 << 10;
  bool hash = true;
  bool threads = false;
  std::vector<Job> jobs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--chunk" && i + 1 < argc) {
      chunk = std::strtoul(argv[++i], nullptr, 0);
      if (chunk == 0) return 64;
    } else if (arg == "--no-hash") {
      hash = false;
    } else if (arg == "--threads") {
      threads = true;
    } else {
      jobs.push_back(Job{argv[i], 0, true});
    }
  }
  if (jobs.empty()) {
    std::fprintf(stderr, "usage: %s [--chunk N] [--no-hash] [--threads] FILE...\n", argv[0]);
    return 64;
  }
  for (Job& job : jobs) {
    job.chunk = chunk;
    job.hash = hash;
  }
  if (threads) {
    std::vector<std::thread> running;
    for (Job& job : jobs) running.emplace_back(RunJob, std::ref(job));
    for (std::thread& thread : running) thread.join();
  } else {
    for (Job& job : jobs) RunJob(job);
  }
  int status = 0;
  for (const Job& job : jobs) {
    if (!job.ok) {
      std::fprintf(stderr, "%s: cannot be read\n", job.path);
      status = 1;
    } else if (hash) {
      for (unsigned int k = 0; k < job.length; ++k) std::printf("%02x", job.digest[k]);
      std::printf("  %s\n", job.path);
    }
  }
  return status;
}
