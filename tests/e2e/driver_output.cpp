/*
 * Turns text and numbers into JSON pieces and writes finished lines to standard output. Wide text
 * passes through Utf8 on its way into Quote, so what reaches the log is UTF-8. Event leaves its
 * object open: the caller appends fields, each with its leading comma, then the closing brace, and
 * hands the line to Emit, as Error does.
 */
#include "driver_output.h"

#include <cstdio>

namespace driver {

std::string Utf8(const std::wstring& text) {
  // The conversion call fails on a length of zero, so empty text is answered here.
  if (text.empty()) return std::string();
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string Quote(const std::string& text) {
  std::string out = "\"";
  // Unsigned, because a UTF-8 byte from 0x80 up could be negative as a plain char and would then
  // pass for a control character below.
  for (const unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string Quote(const std::wstring& text) { return Quote(Utf8(text)); }

// The quotes are part of the result: 255 gives "0xff" as a JSON string, so no reader has to hold
// 64 bits in a number.
std::string Hex(ULONG_PTR value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "\"0x%llx\"", static_cast<unsigned long long>(value));
  return buffer;
}

// Written with WriteFile, so no runtime turns "\n" into "\r\n" and nothing waits in a buffer.
void Emit(const std::string& line) {
  const std::string out = line + "\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()),
              &written, nullptr);
}

std::string Event(const char* name) { return std::string("{\"event\":\"") + name + "\""; }

void Error(int step, const std::string& message) {
  Emit(Event("error") + ",\"step\":" + std::to_string(step) + ",\"message\":" + Quote(message) +
       "}");
}

// Empty parts are kept: "a,,b" gives "a", "" and "b", and empty text gives one empty part.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

}  // namespace driver
