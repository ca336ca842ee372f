// Name resolution through the socket library, with a gethostbyname fallback
// that builds a one-record list shaped like getaddrinfo's.
#include "net/address_resolution.h"

#include "trace/trace_api.h"

#include <cstring>

namespace rsh {
namespace {

// The fallback's list: one record and the address it points at, in one block
// so that LocalFree releases both.
struct FallbackList {
    ADDRINFOA record;
    sockaddr_in address;
};

int ResolveWithGetAddrInfo(const char* hostName, const ADDRINFOA* request, ADDRINFOA** list) {
    if (list == nullptr) {
        return WSAEINVAL;
    }
    ADDRINFOA hints{};
    if (request != nullptr) {
        hints.ai_flags = request->ai_flags;
        hints.ai_family = request->ai_family;
        hints.ai_socktype = request->ai_socktype;
        hints.ai_protocol = request->ai_protocol;
    }
    const auto getaddrinfo = g_socketApi.getaddrinfo;
    if (hints.ai_family != AF_UNSPEC) {
        return getaddrinfo(hostName, nullptr, &hints, list);
    }
    // IPv4 is preferred; IPv6 is asked only when IPv4 knows no such host.
    hints.ai_family = AF_INET;
    const int result = getaddrinfo(hostName, nullptr, &hints, list);
    if (result != WSAHOST_NOT_FOUND) {
        return result;
    }
    hints.ai_family = AF_INET6;
    return getaddrinfo(hostName, nullptr, &hints, list);
}

int Fail(int code) {
    SetLastError(static_cast<DWORD>(code));
    return code;
}

int ResolveWithGetHostByName(const char* hostName, const ADDRINFOA* request, ADDRINFOA** list) {
    const SocketApi& api = g_socketApi;
    if (api.gethostbyname == nullptr || api.getservbyname == nullptr) {
        return Fail(WSANOTINITIALISED);
    }
    if (list == nullptr) {
        return Fail(WSAEINVAL);
    }
    if (hostName == nullptr) {
        return Fail(WSAHOST_NOT_FOUND);
    }
    if ((request != nullptr && request->ai_family == AF_INET6) || std::strchr(hostName, ':') != nullptr) {
        return Fail(WSAEAFNOSUPPORT);
    }
    *list = nullptr;
    auto* block = static_cast<FallbackList*>(LocalAlloc(LPTR, sizeof(FallbackList)));
    if (block == nullptr) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    block->record.ai_family = AF_INET;
    if (request != nullptr) {
        block->record.ai_socktype = request->ai_socktype;
        block->record.ai_protocol = request->ai_protocol;
    }
    block->record.ai_addrlen = sizeof(sockaddr_in);
    block->record.ai_addr = reinterpret_cast<sockaddr*>(&block->address);
    block->address.sin_family = AF_INET;

    const hostent* host = api.gethostbyname(hostName);
    if (host == nullptr || host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr ||
        host->h_length < 4) {
        LocalFree(block);
        return Fail(WSAHOST_NOT_FOUND);
    }
    std::memcpy(&block->address.sin_addr, host->h_addr_list[0], 4);
    *list = &block->record;
    return 0;
}

}  // namespace

int ResolveHostName(const char* hostName, const ADDRINFOA* request, ADDRINFOA** list) {
    const int result = g_socketApi.getaddrinfo != nullptr ? ResolveWithGetAddrInfo(hostName, request, list)
                                                          : ResolveWithGetHostByName(hostName, request, list);
    if (g_traceApi.resolve != nullptr) {
        g_traceApi.resolve(result, hostName, nullptr, request, list);
    }
    return result;
}

void FreeHostAddresses(ADDRINFOA* list) {
    if (list == nullptr) {
        return;
    }
    // freeaddrinfo is bound exactly when getaddrinfo built the list (the
    // binding clears it without getaddrinfo).
    if (g_socketApi.freeaddrinfo != nullptr) {
        g_socketApi.freeaddrinfo(list);
    } else {
        LocalFree(list);
    }
}

}  // namespace rsh
