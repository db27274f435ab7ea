#include "platform/win32/win32_files.h"

#include "platform/win32/scoped_handle.h"

namespace update_patch {

namespace {

class Win32InputFile : public InputFile {
 public:
  explicit Win32InputFile(ScopedFile file) : file_(std::move(file)) {}

  std::optional<std::uint64_t> Size() override {
    DWORD high = 0;
    const DWORD low = ::GetFileSize(file_.Get(), &high);
    if (low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR) return std::nullopt;
    return (static_cast<std::uint64_t>(high) << 32) | low;
  }

  std::optional<std::size_t> Read(void* buffer, std::size_t size) override {
    DWORD read = 0;
    const DWORD request = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
    if (!::ReadFile(file_.Get(), buffer, request, &read, nullptr)) return std::nullopt;
    return read;
  }

 private:
  ScopedFile file_;
};

}  // namespace

bool Win32Files::Exists(const std::string& path) {
  WIN32_FIND_DATAA found;
  ScopedFind find(::FindFirstFileA(path.c_str(), &found));
  return find.IsValid();
}

std::unique_ptr<InputFile> Win32Files::OpenRead(const std::string& path) {
  ScopedFile file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) return nullptr;
  return std::make_unique<Win32InputFile>(std::move(file));
}

}  // namespace update_patch
