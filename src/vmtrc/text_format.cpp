/*
 * Builds trace text by appending to strings that the caller owns. AppendFormat does the printf
 * work, and the quoting and pointer helpers call it for their hexadecimal parts. The conversion
 * from wide text stands apart and reports failure as an empty string.
 */
#include "text_format.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace vmtrc {

void AppendFormat(std::string& out, const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    const int needed = vsnprintf(small, sizeof(small), format, args);
    va_end(args);
    // A formatting error leaves the output as it was.
    if (needed < 0) {
        return;
    }
    // The returned count leaves out the NUL, so 255 characters still fit the buffer and 256 take
    // the longer way below.
    if (static_cast<size_t>(needed) < sizeof(small)) {
        out.append(small, static_cast<size_t>(needed));
        return;
    }
    const size_t start = out.size();
    // The extra byte is room for the NUL that vsnprintf writes; the last resize removes it. The
    // argument list is started anew because the first pass used it up.
    out.resize(start + static_cast<size_t>(needed) + 1);
    va_start(args, format);
    vsnprintf(&out[start], static_cast<size_t>(needed) + 1, format, args);
    va_end(args);
    out.resize(start + static_cast<size_t>(needed));
}

void AppendQuoted(std::string& out, const char* text) {
    if (text == nullptr) {
        out += "null";
        return;
    }
    out += '"';
    for (const char* p = text; *p != '\0'; ++p) {
        // Without the unsigned type, UTF-8 bytes from 0x80 up could be negative and would be
        // escaped as control characters.
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            AppendFormat(out, "\\x%02X", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

std::string Utf8FromWide(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int wideLength = static_cast<int>(text.size());
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return {};
    }
    std::string result(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), wideLength, result.data(), needed, nullptr, nullptr);
    return result;
}

void AppendPointer(std::string& out, const void* pointer) {
    AppendFormat(out, "0x%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
}

}  // namespace vmtrc
