// The per-thread last error and its bridge from the socket library's codes.
#pragma once

#include <windows.h>

namespace rsh {

inline constexpr DWORD kErrorIdBase = 0x80040000u;

// Inside the library an error has one spelling: its message id,
// 0x80040000 | code (0 for none), whichever family the code comes from. A
// library code becomes one with ErrorId where it is chosen, a socket
// library's code with SocketErrorId where it is met; only the exported
// RshSetLastError accepts a bare code and translates it, at the edge.
constexpr DWORD ErrorId(DWORD code) { return code == 0 ? 0 : (kErrorIdBase | code); }

// WSAGetLastError when the socket library is bound, else GetLastError.
int GetSocketError();

// The socket library's pending error of this thread as a message id; 0 when
// none is pending.
inline DWORD SocketErrorId() { return ErrorId(static_cast<DWORD>(GetSocketError())); }

// Takes the socket library's pending error of this thread into the library's
// last error. Returns the new value, or 0 (nothing changed) when none is pending.
DWORD RecordSocketError();

// Sets the thread's last error to a message id (or 0).
void SetLastErrorId(DWORD id);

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
