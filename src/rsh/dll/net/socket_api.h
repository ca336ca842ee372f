// Entry points of the socket library, bound by name at run time so that the
// DLL has no load-time dependency on ws2_32.dll. A null entry means the
// function is unavailable; every caller checks before calling.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

namespace rsh {

struct SocketApi {
    decltype(&::WSAStartup) WSAStartup;
    decltype(&::WSACleanup) WSACleanup;
    decltype(&::WSAEnumProtocolsA) WSAEnumProtocolsA;
    decltype(&::WSAGetLastError) WSAGetLastError;
    decltype(&::WSASetLastError) WSASetLastError;
    decltype(&::WSAAsyncSelect) WSAAsyncSelect;
    // Sessions without a window (events/poll.cpp, events/event_handle.cpp).
    decltype(&::WSAPoll) WSAPoll;
    decltype(&::WSAEventSelect) WSAEventSelect;
    decltype(&::WSAEnumNetworkEvents) WSAEnumNetworkEvents;
    decltype(&::socket) socket;
    decltype(&::setsockopt) setsockopt;
    decltype(&::getsockopt) getsockopt;
    decltype(&::bind) bind;
    decltype(&::connect) connect;
    decltype(&::listen) listen;
    decltype(&::accept) accept;
    decltype(&::getsockname) getsockname;
    decltype(&::select) select;
    decltype(&::recv) recv;
    // Blocking-mode reads wait inside one overlapped receive (stream/
    // waiting_receive.cpp); without these they wait with select first.
    decltype(&::WSARecv) WSARecv;
    decltype(&::WSAGetOverlappedResult) WSAGetOverlappedResult;
    // kernel32's, for giving up such a receive; bound with the socket
    // library's entries so that every call on a socket goes through here.
    decltype(&::CancelIoEx) CancelIoEx;
    decltype(&::send) send;
    decltype(&::ioctlsocket) ioctlsocket;
    decltype(&::shutdown) shutdown;
    decltype(&::closesocket) closesocket;
    decltype(&::htons) htons;
    decltype(&::htonl) htonl;
    decltype(&::inet_ntoa) inet_ntoa;
    INT(WSAAPI* inet_pton)(INT, PCSTR, PVOID);
    PCSTR(WSAAPI* inet_ntop)(INT, const VOID*, PSTR, size_t);
    decltype(&::getnameinfo) getnameinfo;
    decltype(&::getaddrinfo) getaddrinfo;
    decltype(&::freeaddrinfo) freeaddrinfo;
    decltype(&::gethostbyname) gethostbyname;
    decltype(&::getservbyname) getservbyname;
    // normaliz.dll; a bound IdnToAscii means IDN conversion is available.
    int(WINAPI* IdnToAscii)(DWORD, LPCWSTR, int, LPWSTR, int);
    int(WINAPI* IdnToNameprepUnicode)(DWORD, LPCWSTR, int, LPWSTR, int);
};

extern SocketApi g_socketApi;

// Fills `api` from the given modules (either may be null). Applies the
// invariants: without getaddrinfo the other modern entries are cleared, and
// without IdnToAscii so is IdnToNameprepUnicode. Only fills the socket
// entries when `socketModule` is non-null, and the IDN ones when `idnModule` is.
void BindSocketEntries(SocketApi& api, HMODULE socketModule);
void BindIdnEntries(SocketApi& api, HMODULE idnModule);

}  // namespace rsh
