/*
 * Turns the caller's trace file name and flags into the path to open. A null or empty name selects
 * a default file in the temporary folder; other names are converted to wide text. The path is then
 * made absolute and, if the flags ask for it, given the process id. An empty result means that no
 * path could be formed.
 */
#include "trace_file_name.h"

#include "trace_flags.h"

namespace vmtrc {
namespace {

std::wstring Widen(const char* text, UINT codePage, DWORD conversionFlags) {
    const int needed = MultiByteToWideChar(codePage, conversionFlags, text, -1, nullptr, 0);
    // Length -1 makes the count include the NUL, so 0 is a failure and 1 an empty text; "trace"
    // needs 6 and is cut back to 5 below.
    if (needed <= 1) {
        return {};
    }
    std::wstring wide(static_cast<size_t>(needed), L'\0');
    if (MultiByteToWideChar(codePage, conversionFlags, text, -1, wide.data(), needed) != needed) {
        return {};
    }
    wide.resize(static_cast<size_t>(needed) - 1);
    return wide;
}

std::wstring WideName(const char* name) {
    // The strict flag makes malformed UTF-8 fail, and that failure is what leads to the second try
    // with the ANSI code page.
    std::wstring wide = Widen(name, CP_UTF8, MB_ERR_INVALID_CHARS);
    return wide.empty() ? Widen(name, CP_ACP, 0) : wide;
}

std::wstring DefaultPath() {
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) {
        return {};
    }
    std::wstring path(folder, length);
    if (path.back() != L'\\' && path.back() != L'/') {
        path += L'\\';
    }
    return path + kDefaultFileName;
}

std::wstring FullPath(const std::wstring& path) {
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return path;
    }
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    // On success the length excludes the NUL and is below `needed`; anything else keeps the path
    // as given.
    if (length == 0 || length >= needed) {
        return path;
    }
    full.resize(length);
    return full;
}

std::wstring WithProcessId(const std::wstring& path) {
    const size_t separator = path.find_last_of(L"\\/");
    const size_t nameStart = separator == std::wstring::npos ? 0 : separator + 1;
    size_t dot = path.find_last_of(L'.');
    // A dot in a folder name or at the start of the file name does not begin an extension. For
    // process 42, run.log becomes run.42.log and .trace becomes .trace.42.
    if (dot == std::wstring::npos || dot <= nameStart) {
        dot = path.size();
    }
    return path.substr(0, dot) + L"." + std::to_wstring(GetCurrentProcessId()) + path.substr(dot);
}

}  // namespace

std::wstring TraceFilePath(const char* name, DWORD flags) {
    std::wstring path = (name == nullptr || *name == '\0') ? DefaultPath() : WideName(name);
    if (path.empty()) {
        return {};
    }
    path = FullPath(path);
    if ((flags & kTraceProcess) != 0) {
        path = WithProcessId(path);
    }
    return path;
}

}  // namespace vmtrc
