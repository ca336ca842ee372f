// Opening a connection: the one path every connect, execute and login
// entry point ends in.
#pragma once

#include "vmrshv11.h"

namespace rsh {

// Absent and empty text arguments are refused alike.
inline bool IsEmpty(LPCSTR text) { return text == nullptr || text[0] == '\0'; }

}  // namespace rsh

extern "C" HCLIENT RSHAPI RshAsyncConnectA(LPCSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwOptions,
                                           LPCSTR lpszUserName, LPCSTR lpszRemoteUser, LPCSTR lpszCommand,
                                           LPVOID lpReserved, HWND hEventWnd, UINT uEventMsg);
