// Small text helpers for trace lines: printf-style appending and quoting.
#pragma once

#include <windows.h>

#include <string>

namespace vmtrc {

void AppendFormat(std::string& out, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));

// Appends `text` in double quotes, with quotes and control characters
// escaped (backslashes are left alone: they are mostly path separators), or
// null for a null pointer.
void AppendQuoted(std::string& out, const char* text);

// The UTF-8 form of a wide string (used for file names in the trace).
std::string Utf8FromWide(const std::wstring& text);

// Pointer values as fixed-width hexadecimal, e.g. 0x00007FF6A1B20000.
void AppendPointer(std::string& out, const void* pointer);

}  // namespace vmtrc
