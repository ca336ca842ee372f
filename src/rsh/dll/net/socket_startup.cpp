#include "net/socket_startup.h"

#include "frame/module_loading.h"
#include "frame/exclusive_lock.h"

namespace rsh {

SocketLibraryState g_socketLibrary;

namespace {

constexpr WORD kWinsockVersion = 0x0202;

// 32 entries of 372 bytes each.
static_assert(sizeof(SocketLibraryState::protocolInfo) == 11904);

}  // namespace

int SocketStartup() {
    SocketLibraryState& lib = g_socketLibrary;
    if (lib.socketModule == nullptr) {
        lib.socketModule = LoadSystemLibrary(lib.socketModuleName);
        if (lib.socketModule == nullptr) {
            SetLastError(WSASYSNOTREADY);
            return WSASYSNOTREADY;
        }
        BindSocketEntries(g_socketApi, lib.socketModule);
    }
    // Optional: a failed load does not fail the startup, and the next call tries again.
    if (lib.idnModule == nullptr) {
        lib.idnModule = LoadSystemLibrary(lib.idnModuleName);
        BindIdnEntries(g_socketApi, lib.idnModule);
    }
    if (g_socketApi.WSAStartup == nullptr || g_socketApi.WSACleanup == nullptr) {
        SetLastError(WSASYSNOTREADY);
        return WSASYSNOTREADY;
    }
    // Refused cleanups may have driven the count below zero; come back to 1.
    while (lib.startupCount.fetch_add(1) + 1 < 1) {
    }
    SetLastError(0);
    return g_socketApi.WSAStartup(kWinsockVersion, &lib.wsaData);
}

int SocketCleanup() {
    if (g_socketApi.WSACleanup == nullptr) {
        SetLastError(WSANOTINITIALISED);
        return SOCKET_ERROR;
    }
    const LONG before = g_socketLibrary.startupCount.fetch_sub(1);
    if (before < 1) {
        SetLastError(WSANOTINITIALISED);
        return SOCKET_ERROR;
    }
    if (before == 1) {
        g_socketLibrary.generation.fetch_add(1);  // the socket library closes every socket it holds
    }
    return g_socketApi.WSACleanup();
}

unsigned SocketGeneration() { return g_socketLibrary.generation.load(); }

int SocketIPv6Available() {
    if (g_socketApi.WSAEnumProtocolsA == nullptr) {
        SetLastError(WSANOTINITIALISED);
        return 0;
    }
    SocketLibraryState& lib = g_socketLibrary;
    {
        // Concurrent first probes must not fill protocolInfo at the same time.
        static SRWLOCK enumerationGuard = SRWLOCK_INIT;
        ExclusiveLock lock(enumerationGuard);
        if (lib.protocolCount.load() == -1) {
            INT protocols[] = {IPPROTO_TCP, IPPROTO_UDP, 0};
            DWORD length = sizeof(lib.protocolInfo);
            lib.protocolCount.store(g_socketApi.WSAEnumProtocolsA(protocols, lib.protocolInfo, &length));
        }
    }
    const int count = lib.protocolCount.load();
    if (count <= 0) {
        SetLastError(WSAEPROTONOSUPPORT);
        return 0;
    }
    for (int i = 0; i < count && i < 32; ++i) {
        const WSAPROTOCOL_INFOA& info = lib.protocolInfo[i];
        if (info.iAddressFamily == AF_INET6 && info.iSocketType == SOCK_STREAM && info.iProtocol == IPPROTO_TCP) {
            return 1;
        }
    }
    SetLastError(WSAEPROTONOSUPPORT);
    return 0;
}

}  // namespace rsh
