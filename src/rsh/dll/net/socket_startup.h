// Loading, starting and stopping the socket library, and the IPv6 probe.
#pragma once

#include "net/socket_api.h"

#include <atomic>

namespace rsh {

struct SocketLibraryState {
    HMODULE socketModule = nullptr;
    HMODULE idnModule = nullptr;
    WSADATA wsaData{};
    std::atomic<LONG> startupCount{0};
    std::atomic<unsigned> generation{0};
    std::atomic<int> protocolCount{-1};
    WSAPROTOCOL_INFOA protocolInfo[32]{};
    // Loaded from the system folder only. Replaceable by tests that bind a
    // stand-in library, which they name with its full path.
    const char* socketModuleName = "ws2_32.dll";
    const char* idnModuleName = "normaliz.dll";
};

extern SocketLibraryState g_socketLibrary;

// 0, or a WinSock code (10091 when the socket library is unusable). Runs
// under the library lock.
int SocketStartup();
// Result of WSACleanup, or -1 with 10093.
int SocketCleanup();
// Moves on each time the last cleanup lets the socket library close every
// socket: a socket value kept from an earlier generation may name another
// socket now, and is not closed again.
unsigned SocketGeneration();
// 1 when an IPv6 TCP stream provider exists, else 0 with the system error set.
int SocketIPv6Available();

}  // namespace rsh
