// The driver's log: JSON lines in UTF-8 on standard output, and the text conversions it needs.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace driver {

std::string Utf8(const std::wstring& text);
std::wstring Wide(const std::string& text);

// A JSON string of the text.
std::string Quote(const std::string& text);
std::string Quote(const std::wstring& text);
// A JSON string of the number in hexadecimal, such as a window handle.
std::string Hex(ULONG_PTR value);

// Writes one line of the log at once.
void Emit(const std::string& line);
// The start of an event's object: {"event":"NAME" without its closing brace.
std::string Event(const char* name);
void Error(int step, const std::string& message);

std::vector<std::string> Split(const std::string& text, char separator);

}  // namespace driver
