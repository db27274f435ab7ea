#include "support/faulty_files.h"

namespace update_patch::test {

namespace {

class FaultyInputFile : public InputFile {
 public:
  FaultyInputFile(FaultyFiles& files, std::unique_ptr<InputFile> real, std::string path)
      : files_(files), real_(std::move(real)), path_(std::move(path)) {
    ++files_.open_files;
  }
  ~FaultyInputFile() override { --files_.open_files; }

  Result<std::uint64_t> Size() override {
    if (const std::optional<Failure> fault = files_.FaultOf(FileOp::Size, path_)) return *fault;
    const std::optional<std::uint64_t> reported = files_.ReportedSize(path_);
    return reported ? Result<std::uint64_t>(*reported) : real_->Size();
  }

  Result<std::size_t> Read(void* buffer, std::size_t size) override {
    if (const std::optional<Failure> fault = files_.FaultOf(FileOp::Read, path_)) return *fault;
    return real_->Read(buffer, size);
  }

  // A read at an offset is a read as a fault counts it.
  Result<std::size_t> ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    if (const std::optional<Failure> fault = files_.FaultOf(FileOp::Read, path_)) return *fault;
    return real_->ReadAt(offset, buffer, size);
  }

 private:
  FaultyFiles& files_;
  std::unique_ptr<InputFile> real_;
  std::string path_;
};

class FaultyOutputFile : public OutputFile {
 public:
  FaultyOutputFile(FaultyFiles& files, std::unique_ptr<OutputFile> real, std::string path)
      : files_(files), real_(std::move(real)), path_(std::move(path)) {
    ++files_.open_files;
  }
  ~FaultyOutputFile() override { --files_.open_files; }

  Status Write(const void* data, std::size_t size) override {
    if (const std::optional<Failure> fault = files_.FaultOf(FileOp::Write, path_)) return *fault;
    return real_->Write(data, size);
  }
  Status Flush() override {
    if (const std::optional<Failure> fault = files_.FaultOf(FileOp::Flush, path_)) return *fault;
    return real_->Flush();
  }
  Status Close() override {
    // The file is closed either way; only the answer is wrong.
    const Status closed = real_->Close();
    if (const std::optional<Failure> fault = files_.FaultOf(FileOp::Close, path_)) return *fault;
    return closed;
  }

 private:
  FaultyFiles& files_;
  std::unique_ptr<OutputFile> real_;
  std::string path_;
};

}  // namespace

FaultyFiles& FaultyFiles::FailNth(FileOp op, int nth, std::string path_part, FailureKind kind) {
  const std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back({op, nth, std::move(path_part), false, kind});
  return *this;
}

FaultyFiles& FaultyFiles::StopReplaceHalfWay(int nth, std::string path_part) {
  const std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back({FileOp::Replace, nth, std::move(path_part), true});
  return *this;
}

std::vector<std::string> FaultyFiles::PathsOf(FileOp op) const {
  std::vector<std::string> paths;
  for (const FileCall& call : calls_) {
    if (call.op == op) paths.push_back(call.path);
  }
  return paths;
}

bool FaultyFiles::Call(FileOp op, const std::string& path, bool* half_way) {
  return FaultOf(op, path, half_way).has_value();
}

std::optional<Failure> FaultyFiles::FaultOf(FileOp op, const std::string& path, bool* half_way) {
  const std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back({op, path});
  std::optional<Failure> failure;
  for (Fault& fault : faults_) {
    if (fault.op != op || path.find(fault.path_part) == std::string::npos) continue;
    if (++fault.seen == fault.nth) {
      failure = Failure{fault.kind, 0};
      if (half_way != nullptr && fault.half_way) *half_way = true;
    }
  }
  return failure;
}

bool FaultyFiles::Exists(const std::string& path) {
  if (Call(FileOp::Exists, path)) return false;
  return real_.Exists(path);
}

Result<std::unique_ptr<InputFile>> FaultyFiles::OpenRead(const std::string& path) {
  if (const std::optional<Failure> failure = FaultOf(FileOp::Open, path)) return *failure;
  Result<std::unique_ptr<InputFile>> real = real_.OpenRead(path);
  if (!real) return real;
  return std::unique_ptr<InputFile>(std::make_unique<FaultyInputFile>(*this, real.Take(), path));
}

std::optional<std::uint64_t> FaultyFiles::ReportedSize(const std::string& path) const {
  for (const auto& [path_part, size] : reported_sizes_) {
    if (path.find(path_part) != std::string::npos) return size;
  }
  return std::nullopt;
}

std::size_t FaultyFiles::CopyChunkSize() const {
  return copy_chunk_size_ ? *copy_chunk_size_ : real_.CopyChunkSize();
}

Status FaultyFiles::CanReplace(const std::string& path) {
  if (const std::optional<Failure> failure = FaultOf(FileOp::CanReplace, path)) return *failure;
  return real_.CanReplace(path);
}

Result<std::unique_ptr<OutputFile>> FaultyFiles::Create(const std::string& path,
                                                        const std::string& replacing) {
  if (const std::optional<Failure> failure = FaultOf(FileOp::Create, path)) return *failure;
  Result<std::unique_ptr<OutputFile>> real = real_.Create(path, replacing);
  if (!real) return real;
  return std::unique_ptr<OutputFile>(std::make_unique<FaultyOutputFile>(*this, real.Take(), path));
}

Result<ReplaceOutcome> FaultyFiles::Replace(const std::string& source, const std::string& target,
                                            const std::string& backup) {
  bool half_way = false;
  if (const std::optional<Failure> failure = FaultOf(FileOp::Replace, target, &half_way)) {
    if (half_way) real_.MoveOver(target, backup);
    return *failure;
  }
  return real_.Replace(source, target, backup);
}

Status FaultyFiles::MoveOver(const std::string& source, const std::string& target) {
  if (const std::optional<Failure> failure = FaultOf(FileOp::MoveOver, target)) return *failure;
  return real_.MoveOver(source, target);
}

void FaultyFiles::MakeDurable(const std::string& path) {
  if (!Call(FileOp::MakeDurable, path)) real_.MakeDurable(path);
}

Status FaultyFiles::Remove(const std::string& path) {
  if (const std::optional<Failure> failure = FaultOf(FileOp::Remove, path)) return *failure;
  return real_.Remove(path);
}

Result<std::unique_ptr<FolderHold>> FaultyFiles::HoldFolder(const std::string& folder) {
  if (const std::optional<Failure> failure = FaultOf(FileOp::Hold, folder)) return *failure;
  return real_.HoldFolder(folder);
}

std::size_t FaultyFiles::DigestChunkSize() const {
  return chunk_size_ ? *chunk_size_ : real_.DigestChunkSize();
}

namespace {

class FaultySha1 : public Hash {
 public:
  FaultySha1(FaultyDigest& owner, std::unique_ptr<Hash> real)
      : owner_(owner), real_(std::move(real)) {
    ++owner_.hashes_alive;
  }
  ~FaultySha1() override { --owner_.hashes_alive; }

  bool Add(const void* data, std::size_t size) override {
    const bool added = real_->Add(data, size);
    return owner_.Fails(DigestStep::Add) ? false : added;
  }
  bool Value(unsigned char* digest) override {
    const bool ok = real_->Value(digest);
    return owner_.Fails(DigestStep::Value) ? false : ok;
  }

 private:
  FaultyDigest& owner_;
  std::unique_ptr<Hash> real_;
};

}  // namespace

bool FaultyDigest::Fails(DigestStep step) {
  const std::lock_guard<std::mutex> lock(mutex_);
  bool fail = false;
  for (Fault& fault : faults_) {
    if (fault.step == step && ++fault.seen == fault.nth) fail = true;
  }
  return fail;
}

std::unique_ptr<Hash> FaultyDigest::CreateSha1() {
  if (Fails(DigestStep::CreateSha1)) return nullptr;
  std::unique_ptr<Hash> real = real_.CreateSha1();
  if (!real) return nullptr;
  return std::make_unique<FaultySha1>(*this, std::move(real));
}

std::unique_ptr<Hash> FaultyDigest::CreateSha256Beside() {
  if (Fails(DigestStep::CreateSha256)) return nullptr;
  return real_.CreateSha256Beside();
}

bool FaultyDigest::DigestBoth(DigestJob& first, DigestJob& second) {
  return real_.DigestBoth(first, second);
}

}  // namespace update_patch::test
