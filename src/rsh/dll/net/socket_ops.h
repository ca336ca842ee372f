// Thin socket operations: each checks its entry, makes one socket call and
// hands result and arguments to the trace hook. They report through the
// thread's system error value only (10093 for an unbound entry).
#pragma once

#include "net/socket_api.h"

namespace rsh {

inline constexpr int kSendBufferSize = 131072;
inline constexpr int kReceiveBufferSize = 262144;
inline constexpr int kSelectCount = FD_SETSIZE;  // 64, the fixed first argument of select

// A stream socket with the library's fixed buffer sizes; a listener for the
// second channel leaves the system's (which the accepted socket inherits:
// standard error is seldom bulk, and the two options are four round trips
// to the socket library under Wine per connection), and so does a windowless
// session's connection.
enum class SocketBuffers { kFixed, kSystem };
SOCKET SocketCreate(int family, SocketBuffers buffers = SocketBuffers::kFixed);
int SocketSetOption(SOCKET s, int level, int option, const int* value);
int SocketGetOption(SOCKET s, int level, int option, int* value, int* valueLength);
int SocketBind(SOCKET s, const sockaddr* address, int addressLength);
int SocketConnect(SOCKET s, const sockaddr* address, int addressLength);
// The second channel's listener: listen, accept and the local address query
// (traced through hooks 22, 11 and 19 when the trace library has them).
int SocketListen(SOCKET s, int backlog);
SOCKET SocketAccept(SOCKET s, sockaddr* address, int* addressLength);
int SocketLocalName(SOCKET s, sockaddr* address, int* addressLength);
int SocketSelect(fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, const timeval* timeout);
int SocketReceive(SOCKET s, char* buffer, int length);
// Copies up to `length` waiting bytes without taking them from the stream
// (recv with MSG_PEEK; traced as recv with that flag).
int SocketPeek(SOCKET s, char* buffer, int length);
// Takes the waiting urgent byte (recv with MSG_OOB; traced with that flag).
int SocketReceiveUrgent(SOCKET s, char* buffer, int length);
int SocketSend(SOCKET s, const char* buffer, int length);
// An overlapped receive (WSARecv) of at most `length` bytes, signalling
// `overlapped->hEvent` when it completes. kDone: it completed at once with
// `count` bytes, or failed (`count` SOCKET_ERROR, the socket library's error
// set); kPending: it completes later, see SocketReceiveResult. kUnbound: the
// socket library has no overlapped receive (or no way to give one up);
// kWouldBlock: it would not keep
// one pending on this socket (nothing was received).
enum class ReceiveStart { kDone, kPending, kUnbound, kWouldBlock };
ReceiveStart SocketReceiveStart(SOCKET s, char* buffer, int length, WSAOVERLAPPED* overlapped, int& count);
// The count of a completed overlapped receive (SOCKET_ERROR with the error
// set when it failed or was canceled); `wait` waits for its completion.
// Traced as the receive it was, with its result, unless it was canceled
// with nothing received.
int SocketReceiveResult(SOCKET s, char* buffer, int length, WSAOVERLAPPED* overlapped, bool wait);
// Asks an overlapped receive started by SocketReceiveStart to end now; its
// result is then taken with SocketReceiveResult, waiting.
void SocketCancelReceive(SOCKET s, WSAOVERLAPPED* overlapped);
int SocketIoctl(SOCKET s, long command, u_long* argument);
// What the caller knows of the sending side of a socket it closes. kAsk is
// the general rule: a socket that is not listening has its sending side shut
// first, so the peer sees an orderly end; whether it listens is asked. A
// caller that knows spares the socket library the question, and the
// shutdown when it was made already or the socket listens.
//
// kFinished: the peer has ended its stream and nothing more is owed to it
// (what we sent ended too, or matters no more). An orderly close would still
// leave one end of the connection in TIME_WAIT for minutes, holding its port;
// the close resets instead (a zero linger), which ends the connection on both
// sides at once and loses nothing that either side still wanted.
enum class SendSide { kAsk, kOpen, kShut, kFinished };
int SocketClose(SOCKET s, SendSide side = SendSide::kAsk);
// A half-close (SD_SEND) or other shutdown of a live socket, traced through
// hook 29; the shutdown that SocketClose makes itself is not reported.
int SocketShutdown(SOCKET s, int how);
int SocketAsyncSelect(SOCKET s, HWND window, UINT message, long eventMask);
// WSAPoll over `count` sockets, waiting at most `milliseconds` (0: a look).
int SocketPoll(WSAPOLLFD* sockets, ULONG count, int milliseconds);
// WSAEventSelect: the socket's network events set `event`.
int SocketEventSelect(SOCKET s, HANDLE event, long eventMask);
// WSAEnumNetworkEvents: forgets the network events recorded for `s` and
// resets `event`.
int SocketForgetNetworkEvents(SOCKET s, HANDLE event);
int SocketIsSet(SOCKET s, const fd_set* set);
u_short SocketHtons(u_short value);
u_long SocketHtonl(u_long value);

// An fd_set holding just one socket (FD_SET without the library call).
inline void SocketSetOnly(fd_set& set, SOCKET s) {
    set.fd_count = 1;
    set.fd_array[0] = s;
}

}  // namespace rsh
