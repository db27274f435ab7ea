#include "platform/win32/win32_resources.h"

#include <cstring>

#include "platform/win32/win32.h"
#include "resources/resource_ids.h"

namespace update_patch {

std::string Win32Resources::LoadText(int id) {
  // A missing text leaves the buffer alone, so clear it first: no bytes of the text before.
  std::memset(buffer_, 0, sizeof buffer_);
  ::LoadStringA(::GetModuleHandleA(nullptr), static_cast<UINT>(id), buffer_, sizeof buffer_);
  buffer_[sizeof buffer_ - 1] = '\0';
  return std::string(buffer_);
}

std::optional<ByteView> Win32Resources::PackListData() {
  HMODULE module = ::GetModuleHandleA(nullptr);
  HRSRC found = ::FindResourceA(module, MAKEINTRESOURCEA(IDR_PACK_LIST), MAKEINTRESOURCEA(10));
  if (found == nullptr) return std::nullopt;
  HGLOBAL loaded = ::LoadResource(module, found);
  if (loaded == nullptr) return std::nullopt;
  const void* data = ::LockResource(loaded);
  if (data == nullptr) return std::nullopt;
  // The size bounds the reader, so a list without its end marker cannot lead it astray.
  return ByteView{static_cast<const unsigned char*>(data), ::SizeofResource(module, found)};
}

}  // namespace update_patch
