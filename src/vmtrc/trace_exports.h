// The entries every build of the trace library exports, shipped or test
// double. Declared once, with C linkage, so that a definition whose
// parameters drift from these fails to compile, and checked once against the
// types the remote-command library binds them with.
#pragma once

#include <type_traits>

#include "trace/trace_api.h"

extern "C" {

// The argument is ignored by the definition in trace_control.cpp, which only passes back what
// StopRecording returns.
int WINAPI TraceStop(int reserved);
int WINAPI TraceStart(const char* traceFile, DWORD traceFlags);
// Takes the table of socket error functions that SocketErrorKeeper uses. Passing null clears them,
// and the keeper then falls back on the thread's system error.
int WINAPI TraceInit(const rsh::TraceErrorApi* errorApi);

void WINAPI TraceBind(int result, SOCKET s, const sockaddr* address, int addressLength);
void WINAPI TraceCloseSocket(int result, SOCKET s);
void WINAPI TraceConnect(int result, SOCKET s, const sockaddr* address, int addressLength);
void WINAPI TraceResolve(int result, const char* hostName, const char* serviceName, const ADDRINFOA* hints,
                         ADDRINFOA** list);
void WINAPI TraceGetSockOpt(int result, SOCKET s, int level, int option, char* value, int* valueLength);
void WINAPI TraceIoctlSocket(int result, SOCKET s, long command, u_long* argument);
void WINAPI TraceRecv(int result, SOCKET s, char* buffer, int length, int flags);
void WINAPI TraceSelect(int result, int count, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet,
                        const timeval* timeout);
void WINAPI TraceSend(int result, SOCKET s, const char* buffer, int length, int flags);
void WINAPI TraceSetSockOpt(int result, SOCKET s, int level, int option, const char* value, int valueLength);
void WINAPI TraceShutdown(int result, SOCKET s, int how);
void WINAPI TraceSocket(SOCKET result, int family, int type, int protocol);
void WINAPI TraceAsyncSelect(int result, SOCKET s, HWND window, UINT message, long eventMask);
void WINAPI TracePoll(int result, WSAPOLLFD* sockets, ULONG count, int timeout);
void WINAPI TraceEventSelect(int result, SOCKET s, HANDLE event, long eventMask);
void WINAPI TraceEnumNetworkEvents(int result, SOCKET s, HANDLE event);
void WINAPI TraceAccept(SOCKET result, SOCKET s, sockaddr* address, int* addressLength);
void WINAPI TraceGetSockName(int result, SOCKET s, sockaddr* address, int* addressLength);
void WINAPI TraceListen(int result, SOCKET s, int backlog);

}  // extern "C"

static_assert(std::is_same_v<decltype(&TraceStop), rsh::TraceStopFn>);
static_assert(std::is_same_v<decltype(&TraceStart), rsh::TraceStartFn>);
static_assert(std::is_same_v<decltype(&TraceInit), rsh::TraceInitFn>);
static_assert(std::is_same_v<decltype(&TraceBind), rsh::TraceBindFn>);
static_assert(std::is_same_v<decltype(&TraceCloseSocket), rsh::TraceCloseFn>);
static_assert(std::is_same_v<decltype(&TraceConnect), rsh::TraceConnectFn>);
static_assert(std::is_same_v<decltype(&TraceResolve), rsh::TraceResolveFn>);
static_assert(std::is_same_v<decltype(&TraceGetSockOpt), rsh::TraceGetSockOptFn>);
static_assert(std::is_same_v<decltype(&TraceIoctlSocket), rsh::TraceIoctlFn>);
static_assert(std::is_same_v<decltype(&TraceRecv), rsh::TraceRecvFn>);
static_assert(std::is_same_v<decltype(&TraceSelect), rsh::TraceSelectFn>);
static_assert(std::is_same_v<decltype(&TraceSend), rsh::TraceSendFn>);
static_assert(std::is_same_v<decltype(&TraceSetSockOpt), rsh::TraceSetSockOptFn>);
static_assert(std::is_same_v<decltype(&TraceShutdown), rsh::TraceShutdownFn>);
static_assert(std::is_same_v<decltype(&TraceSocket), rsh::TraceSocketFn>);
static_assert(std::is_same_v<decltype(&TraceAsyncSelect), rsh::TraceAsyncSelectFn>);
static_assert(std::is_same_v<decltype(&TracePoll), rsh::TracePollFn>);
static_assert(std::is_same_v<decltype(&TraceEventSelect), rsh::TraceEventSelectFn>);
static_assert(std::is_same_v<decltype(&TraceEnumNetworkEvents), rsh::TraceEnumNetworkEventsFn>);
static_assert(std::is_same_v<decltype(&TraceAccept), rsh::TraceAcceptFn>);
static_assert(std::is_same_v<decltype(&TraceGetSockName), rsh::TraceGetSockNameFn>);
static_assert(std::is_same_v<decltype(&TraceListen), rsh::TraceListenFn>);
