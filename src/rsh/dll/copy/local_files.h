// The local side of a copy: UTF-8 names to and from the system's UTF-16,
// file times to and from the protocol's seconds, and the Unix modes that
// stand for what Windows keeps (the read-only attribute).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace rsh::copy {

// False (last error vmErrorInvalidFileName) for text that is not UTF-8.
bool WideFromUtf8(std::string_view text, std::wstring& wide);
std::string Utf8FromWide(std::wstring_view wide);

std::int64_t UnixSecondsFromFileTime(const FILETIME& time);
FILETIME FileTimeFromUnixSeconds(std::int64_t seconds);

// Regular files are sent as 0644 (0444 when read-only), folders as 0755.
std::uint32_t ModeOfAttributes(DWORD attributes);
// A received file without any write bit becomes read-only.
bool ModeIsReadOnly(std::uint32_t mode);

bool IsFolder(const std::wstring& path);
bool Exists(const std::wstring& path);

// The last component of a path ("C:\a\b" -> "b"; trailing separators
// ignored).
std::wstring LastComponent(const std::wstring& path);

// Closes a handle on scope exit.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~FileHandle() { Close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    bool Close();
    void Reset(HANDLE handle) {
        Close();
        handle_ = handle;
    }

private:
    HANDLE handle_;
};

}  // namespace rsh::copy
