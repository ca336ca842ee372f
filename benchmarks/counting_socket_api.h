// Counting stand-ins in front of the bound socket library: every socket
// call the library makes after InstallCounters() adds one to g_calls (the
// calls a trace records), waits also to g_waits. For the benchmark
// programs, one translation unit each.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstdio>

#include "frame/library_state.h"
#include "net/socket_api.h"
#include "vmrshv11.h"

namespace {

std::atomic<long> g_calls{0};
std::atomic<long> g_waits{0};

rsh::SocketApi g_real;
int WSAAPI CountSelect(int n, fd_set* r, fd_set* w, fd_set* e, const PTIMEVAL t) {
    ++g_calls;
    ++g_waits;
    return g_real.select(n, r, w, e, t);
}
int WSAAPI CountRecv(SOCKET s, char* b, int l, int f) {
    ++g_calls;
    return g_real.recv(s, b, l, f);
}
// A blocking read that waits is one overlapped receive (its result, taken
// from the overlapped block, is the same call's second half).
int WSAAPI CountWSARecv(SOCKET s, LPWSABUF b, DWORD n, LPDWORD got, LPDWORD f, LPWSAOVERLAPPED o,
                        LPWSAOVERLAPPED_COMPLETION_ROUTINE r) {
    ++g_calls;
    return g_real.WSARecv(s, b, n, got, f, o, r);
}
int WSAAPI CountSend(SOCKET s, const char* b, int l, int f) {
    ++g_calls;
    return g_real.send(s, b, l, f);
}
SOCKET WSAAPI CountSocket(int a, int t, int p) {
    ++g_calls;
    return g_real.socket(a, t, p);
}
int WSAAPI CountSetsockopt(SOCKET s, int l, int o, const char* v, int n) {
    ++g_calls;
    return g_real.setsockopt(s, l, o, v, n);
}
int WSAAPI CountGetsockopt(SOCKET s, int l, int o, char* v, int* n) {
    ++g_calls;
    return g_real.getsockopt(s, l, o, v, n);
}
int WSAAPI CountConnect(SOCKET s, const sockaddr* a, int n) {
    ++g_calls;
    return g_real.connect(s, a, n);
}
int WSAAPI CountIoctl(SOCKET s, long c, u_long* a) {
    ++g_calls;
    return g_real.ioctlsocket(s, c, a);
}

int WSAAPI CountBind(SOCKET s, const sockaddr* a, int n) {
    ++g_calls;
    return g_real.bind(s, a, n);
}
int WSAAPI CountClose(SOCKET s) {
    ++g_calls;
    return g_real.closesocket(s);
}
int WSAAPI CountShutdown(SOCKET s, int how) {
    ++g_calls;
    return g_real.shutdown(s, how);
}
int WSAAPI CountAsyncSelect(SOCKET s, HWND w, u_int m, long e) {
    ++g_calls;
    return g_real.WSAAsyncSelect(s, w, m, e);
}
// The second channel's calls: none of them may appear in a connect without
// RSH_OPTION_STDERR.
int WSAAPI CountListen(SOCKET s, int backlog) {
    ++g_calls;
    return g_real.listen(s, backlog);
}
SOCKET WSAAPI CountAccept(SOCKET s, sockaddr* a, int* n) {
    ++g_calls;
    return g_real.accept(s, a, n);
}
int WSAAPI CountGetsockname(SOCKET s, sockaddr* a, int* n) {
    ++g_calls;
    return g_real.getsockname(s, a, n);
}
int WSAAPI CountGetaddrinfo(PCSTR n, PCSTR s, const ADDRINFOA* h, PADDRINFOA* r) {
    ++g_calls;
    return g_real.getaddrinfo(n, s, h, r);
}

void InstallCounters() {
    g_real = rsh::g_socketApi;
    rsh::g_socketApi.select = CountSelect;
    rsh::g_socketApi.recv = CountRecv;
    rsh::g_socketApi.WSARecv = CountWSARecv;
    rsh::g_socketApi.send = CountSend;
    rsh::g_socketApi.socket = CountSocket;
    rsh::g_socketApi.setsockopt = CountSetsockopt;
    rsh::g_socketApi.getsockopt = CountGetsockopt;
    rsh::g_socketApi.connect = CountConnect;
    rsh::g_socketApi.ioctlsocket = CountIoctl;
    rsh::g_socketApi.bind = CountBind;
    rsh::g_socketApi.closesocket = CountClose;
    rsh::g_socketApi.shutdown = CountShutdown;
    rsh::g_socketApi.WSAAsyncSelect = CountAsyncSelect;
    rsh::g_socketApi.listen = CountListen;
    rsh::g_socketApi.accept = CountAccept;
    rsh::g_socketApi.getsockname = CountGetsockname;
    if (g_real.getaddrinfo != nullptr) {
        rsh::g_socketApi.getaddrinfo = CountGetaddrinfo;
    }
}

// Starts the library (the program is its module: the DLL entry point is not
// linked in) and the socket library for the peer, then installs the counters.
bool StartCountedLibrary() {
    rsh::ProcessAttach(GetModuleHandleA(nullptr));
    if (!RshInitializeA(nullptr, 0)) {
        std::printf("initialize failed: 0x%08lX\n", RshGetLastError());
        return false;
    }
    WSADATA data;
    WSAStartup(0x0202, &data);
    InstallCounters();
    return true;
}

}  // namespace
