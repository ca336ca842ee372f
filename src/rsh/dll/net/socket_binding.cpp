#include "net/socket_api.h"

namespace rsh {

// Zero-initialized, so an entry reads as unavailable until it is bound.
SocketApi g_socketApi{};

namespace {

// Overwrites the entry even when the lookup fails, so binding again from another module leaves no
// pointer from the earlier one under that name.
template <typename Fn>
void Bind(Fn& entry, HMODULE module, const char* name) {
    entry = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Looked up in the same pass for completeness of the binding; nothing in the
// library calls them.
constexpr const char* kUnusedSocketNames[] = {
    "gethostbyaddr", "gethostname", "getpeername", "getprotobyname",
    "getprotobynumber", "getservbyport", "inet_addr", "ntohl", "ntohs",
    "recvfrom", "sendto", "WSAAccept", "WSAAddressToStringA", "WSAAsyncGetHostByAddr",
    "WSAAsyncGetHostByName", "WSAAsyncGetProtoByName", "WSAAsyncGetProtoByNumber",
    "WSAAsyncGetServByName", "WSAAsyncGetServByPort", "WSACancelAsyncRequest",
    "WSAIoctl", "WSAStringToAddressA", "WSACreateEvent",
    "WSASetEvent", "WSAResetEvent", "WSACloseEvent", "WSAWaitForMultipleEvents"};

}  // namespace

void BindSocketEntries(SocketApi& api, HMODULE module) {
    if (module == nullptr) {
        return;
    }
    Bind(api.WSAStartup, module, "WSAStartup");
    Bind(api.WSACleanup, module, "WSACleanup");
    Bind(api.WSAEnumProtocolsA, module, "WSAEnumProtocolsA");
    Bind(api.WSAGetLastError, module, "WSAGetLastError");
    Bind(api.WSASetLastError, module, "WSASetLastError");
    Bind(api.WSAAsyncSelect, module, "WSAAsyncSelect");
    Bind(api.WSAPoll, module, "WSAPoll");
    Bind(api.WSAEventSelect, module, "WSAEventSelect");
    Bind(api.WSAEnumNetworkEvents, module, "WSAEnumNetworkEvents");
    Bind(api.socket, module, "socket");
    Bind(api.setsockopt, module, "setsockopt");
    Bind(api.getsockopt, module, "getsockopt");
    Bind(api.bind, module, "bind");
    Bind(api.connect, module, "connect");
    Bind(api.listen, module, "listen");
    Bind(api.accept, module, "accept");
    Bind(api.getsockname, module, "getsockname");
    Bind(api.select, module, "select");
    Bind(api.recv, module, "recv");
    Bind(api.WSARecv, module, "WSARecv");
    Bind(api.WSAGetOverlappedResult, module, "WSAGetOverlappedResult");
    Bind(api.CancelIoEx, GetModuleHandleA("kernel32.dll"), "CancelIoEx");
    Bind(api.send, module, "send");
    Bind(api.ioctlsocket, module, "ioctlsocket");
    Bind(api.shutdown, module, "shutdown");
    Bind(api.closesocket, module, "closesocket");
    Bind(api.htons, module, "htons");
    Bind(api.htonl, module, "htonl");
    Bind(api.inet_ntoa, module, "inet_ntoa");
    Bind(api.inet_ntop, module, "inet_ntop");
    Bind(api.inet_pton, module, "inet_pton");
    Bind(api.getnameinfo, module, "getnameinfo");
    Bind(api.getaddrinfo, module, "getaddrinfo");
    Bind(api.freeaddrinfo, module, "freeaddrinfo");
    Bind(api.gethostbyname, module, "gethostbyname");
    Bind(api.getservbyname, module, "getservbyname");
    for (const char* name : kUnusedSocketNames) {
        (void)GetProcAddress(module, name);
    }
    // The modern conversions are only trusted together with getaddrinfo.
    if (api.getaddrinfo == nullptr) {
        api.freeaddrinfo = nullptr;
        api.getnameinfo = nullptr;
        api.inet_ntop = nullptr;
        api.inet_pton = nullptr;
    }
}

void BindIdnEntries(SocketApi& api, HMODULE module) {
    if (module != nullptr) {
        Bind(api.IdnToAscii, module, "IdnToAscii");
        Bind(api.IdnToNameprepUnicode, module, "IdnToNameprepUnicode");
        (void)GetProcAddress(module, "IdnToUnicode");
    }
    // Runs for a null module as well, so the rule that nameprep is never bound without IdnToAscii
    // holds after either path.
    if (api.IdnToAscii == nullptr) {
        api.IdnToNameprepUnicode = nullptr;
    }
}

}  // namespace rsh
