// The interface between this library and the trace library VMTRCV11.DLL:
// its control entries and the hooks that every traced socket call reaches,
// each bound by ordinal. Shared with the trace library's own sources.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

namespace rsh {

// Handed to TraceInit so the trace library can read and restore the socket
// error around its own work.
struct TraceErrorApi {
    int(WSAAPI* WSAGetLastError)();
    void(WSAAPI* WSASetLastError)(int);
};

enum TraceOrdinal : WORD {
    kOrdTraceStop = 2,
    kOrdTraceStart = 3,
    kOrdTraceInit = 7,
    kOrdAccept = 11,
    kOrdBind = 12,
    kOrdCloseSocket = 13,
    kOrdConnect = 14,
    kOrdResolve = 15,
    kOrdGetSockName = 19,
    kOrdGetSockOpt = 20,
    kOrdIoctlSocket = 21,
    kOrdListen = 22,
    kOrdRecv = 23,
    kOrdSelect = 25,
    kOrdSend = 26,
    kOrdSetSockOpt = 28,
    kOrdShutdown = 29,
    kOrdSocket = 30,
    kOrdAsyncSelect = 32,
    // Sessions without a window (RshPoll, RshGetEventHandle); a trace
    // library without them records the rest.
    kOrdPoll = 33,
    kOrdEventSelect = 34,
    kOrdEnumNetworkEvents = 35,
};

using TraceStopFn = int(WINAPI*)(int reserved);
using TraceStartFn = int(WINAPI*)(const char* traceFile, DWORD traceFlags);
using TraceInitFn = int(WINAPI*)(const TraceErrorApi* errorApi);

// The second channel's listener (hooks 11, 19, 22): bound only when the trace
// library exports them; an older trace library simply records nothing of it.
using TraceAcceptFn = void(WINAPI*)(SOCKET result, SOCKET s, sockaddr* address, int* addressLength);
using TraceGetSockNameFn = void(WINAPI*)(int result, SOCKET s, sockaddr* address, int* addressLength);
using TraceListenFn = void(WINAPI*)(int result, SOCKET s, int backlog);
using TraceBindFn = void(WINAPI*)(int result, SOCKET s, const sockaddr* address, int addressLength);
using TraceCloseFn = void(WINAPI*)(int result, SOCKET s);
using TraceConnectFn = void(WINAPI*)(int result, SOCKET s, const sockaddr* address, int addressLength);
using TraceResolveFn = void(WINAPI*)(int result, const char* hostName, const char* serviceName,
                                     const ADDRINFOA* hints, ADDRINFOA** list);
using TraceGetSockOptFn = void(WINAPI*)(int result, SOCKET s, int level, int option, char* value,
                                        int* valueLength);
using TraceIoctlFn = void(WINAPI*)(int result, SOCKET s, long command, u_long* argument);
using TraceRecvFn = void(WINAPI*)(int result, SOCKET s, char* buffer, int length, int flags);
using TraceSelectFn = void(WINAPI*)(int result, int count, fd_set* readSet, fd_set* writeSet,
                                    fd_set* exceptSet, const timeval* timeout);
using TraceSendFn = void(WINAPI*)(int result, SOCKET s, const char* buffer, int length, int flags);
using TraceSetSockOptFn = void(WINAPI*)(int result, SOCKET s, int level, int option, const char* value,
                                        int valueLength);
using TraceShutdownFn = void(WINAPI*)(int result, SOCKET s, int how);
using TraceSocketFn = void(WINAPI*)(SOCKET result, int family, int type, int protocol);
using TraceAsyncSelectFn = void(WINAPI*)(int result, SOCKET s, HWND window, UINT message, long eventMask);
using TracePollFn = void(WINAPI*)(int result, WSAPOLLFD* sockets, ULONG count, int timeout);
using TraceEventSelectFn = void(WINAPI*)(int result, SOCKET s, HANDLE event, long eventMask);
using TraceEnumNetworkEventsFn = void(WINAPI*)(int result, SOCKET s, HANDLE event);

// Entries are null until the trace library is loaded, and stay bound for the
// life of the process once it is.
struct TraceApi {
    TraceStopFn TraceStop;
    TraceStartFn TraceStart;
    TraceInitFn TraceInit;
    TraceBindFn bind;
    TraceCloseFn closesocket;
    TraceConnectFn connect;
    TraceResolveFn resolve;
    TraceGetSockOptFn getsockopt;
    TraceIoctlFn ioctlsocket;
    TraceRecvFn recv;
    TraceSelectFn select;
    TraceSendFn send;
    TraceSetSockOptFn setsockopt;
    TraceShutdownFn shutdown;  // RshEndInput's half-close; not the one before a close
    TraceSocketFn socket;
    TraceAsyncSelectFn WSAAsyncSelect;
    TracePollFn WSAPoll;
    TraceEventSelectFn WSAEventSelect;
    TraceEnumNetworkEventsFn WSAEnumNetworkEvents;
    TraceAcceptFn accept;
    TraceGetSockNameFn getsockname;
    TraceListenFn listen;
};

extern TraceApi g_traceApi;

}  // namespace rsh
