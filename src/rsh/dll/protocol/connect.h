// Opening a connection: the one path every connect, execute and login
// entry point ends in.
#pragma once

#include <cstddef>

#include "vmrshv11.h"

namespace rsh {

// Absent and empty text arguments are refused alike.
inline bool IsEmpty(LPCSTR text) { return text == nullptr || text[0] == '\0'; }

// Text that fits a session field of `size` bytes, terminator included. Longer
// text is refused, never cut: a cut host or user name reaches another host or
// account, and a cut command runs something else. Reads at most `size` bytes.
inline bool FitsField(LPCSTR text, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (text[i] == '\0') {
            return true;
        }
    }
    return false;
}

// The login entry points pass its address as RshAsyncConnectA's reserved
// pointer: their sessions take the rlogin control channel on any port. No
// application can pass it.
inline const char kLoginConnect = 0;

}  // namespace rsh

extern "C" HCLIENT RSHAPI RshAsyncConnectA(LPCSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwOptions,
                                           LPCSTR lpszUserName, LPCSTR lpszRemoteUser, LPCSTR lpszCommand,
                                           LPVOID lpReserved, HWND hEventWnd, UINT uEventMsg);
