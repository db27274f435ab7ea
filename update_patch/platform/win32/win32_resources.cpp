#include "platform/win32/win32_resources.h"

#include <cstring>

#include "resources/resource_ids.h"

namespace update_patch {

std::string Win32Resources::LoadText(int id) {
  // A missing text leaves the buffer alone, so clear it first: no bytes of the text before.
  std::memset(buffer_, 0, sizeof buffer_);
  calls_.LoadStringA(calls_.GetModuleHandleA(nullptr), static_cast<UINT>(id), buffer_,
                     sizeof buffer_);
  buffer_[sizeof buffer_ - 1] = '\0';
  return std::string(buffer_);
}

std::optional<ByteView> Win32Resources::PackListData() { return Data(IDR_PACK_LIST); }

std::optional<ByteView> Win32Resources::SealData() { return Data(IDR_SEAL); }

std::optional<ByteView> Win32Resources::Data(int id) {
  HMODULE module = calls_.GetModuleHandleA(nullptr);
  HRSRC found = calls_.FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(10));
  if (found == nullptr) return std::nullopt;
  // One that is there but cannot be had reads as no bytes: a seal must not vanish that way.
  HGLOBAL loaded = calls_.LoadResource(module, found);
  if (loaded == nullptr) return ByteView{nullptr, 0};
  const void* data = calls_.LockResource(loaded);
  if (data == nullptr) return ByteView{nullptr, 0};
  // The size bounds the reader, so a list without its end marker cannot lead it astray.
  return ByteView{static_cast<const unsigned char*>(data), calls_.SizeofResource(module, found)};
}

}  // namespace update_patch
