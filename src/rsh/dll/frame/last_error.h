// The per-thread last error and its bridge from the socket library's codes.
#pragma once

#include <windows.h>

namespace rsh {

inline constexpr DWORD kErrorIdBase = 0x80040000u;

// Library codes are held as their message ids: 0x80040000 | code.
constexpr DWORD ErrorId(DWORD code) { return kErrorIdBase | code; }

// Takes the socket library's pending error of this thread into the library's
// last error. Returns the new value, or 0 (nothing changed) when none is pending.
DWORD RecordSocketError();

// WSAGetLastError when the socket library is bound, else GetLastError.
int GetSocketError();

// Sets the last error from a bare code or a message id; the exported
// RshSetLastError does the same.
void SetLibraryError(DWORD error);

// Restores a saved value on scope exit: releases must not disturb the error
// the caller is about to report.
class LastErrorKeeper {
public:
    LastErrorKeeper();
    ~LastErrorKeeper();
    LastErrorKeeper(const LastErrorKeeper&) = delete;
    LastErrorKeeper& operator=(const LastErrorKeeper&) = delete;

private:
    DWORD saved_;
};

}  // namespace rsh
