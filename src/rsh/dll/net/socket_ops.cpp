#include "net/socket_ops.h"

#include "trace/trace_api.h"

namespace rsh {
namespace {

constexpr int kProtectionLevelUnrestricted = 10;

// SetLastError needs no binding, whereas WSASetLastError is itself an entry that may be null.
int Unbound() {
    SetLastError(WSANOTINITIALISED);
    return SOCKET_ERROR;
}

// Calls the entry without a check, so the caller must have found setsockopt bound. The result is
// dropped on purpose.
void SetIntOption(SOCKET s, int level, int option, int value) {
    g_socketApi.setsockopt(s, level, option, reinterpret_cast<const char*>(&value), sizeof(value));
}

}  // namespace

SOCKET SocketCreate(int family, SocketBuffers buffers) {
    const SocketApi& api = g_socketApi;
    // setsockopt is required up front because SetIntOption uses it unchecked once the socket
    // exists.
    if (api.socket == nullptr || api.setsockopt == nullptr) {
        SetLastError(WSANOTINITIALISED);
        return INVALID_SOCKET;
    }
    const SOCKET s = api.socket(family, SOCK_STREAM, IPPROTO_TCP);
    // Traced before the validity test, so a failed creation is reported too.
    if (g_traceApi.socket != nullptr) {
        g_traceApi.socket(s, family, SOCK_STREAM, IPPROTO_TCP);
    }
    if (s == INVALID_SOCKET) {
        return s;
    }
    // Fixed options of every socket; failures are not fatal and not traced.
    if (family == AF_INET6) {
        SetIntOption(s, IPPROTO_IPV6, IPV6_PROTECTION_LEVEL, kProtectionLevelUnrestricted);
    }
    // The socket is still unconnected here, so the sizes are in place before any connect or
    // listen.
    if (buffers == SocketBuffers::kFixed) {
        SetIntOption(s, SOL_SOCKET, SO_SNDBUF, kSendBufferSize);
        SetIntOption(s, SOL_SOCKET, SO_RCVBUF, kReceiveBufferSize);
    }
    return s;
}

// `value` must point to an int, as the size passed is fixed. An option that takes a structure,
// such as SO_LINGER, can't go through here.
int SocketSetOption(SOCKET s, int level, int option, const int* value) {
    if (g_socketApi.setsockopt == nullptr) {
        return Unbound();
    }
    const auto* bytes = reinterpret_cast<const char*>(value);
    const int result = g_socketApi.setsockopt(s, level, option, bytes, sizeof(int));
    if (g_traceApi.setsockopt != nullptr) {
        g_traceApi.setsockopt(result, s, level, option, bytes, sizeof(int));
    }
    return result;
}

// `valueLength` works both ways: it holds the size of the buffer on entry and the size written on
// return.
int SocketGetOption(SOCKET s, int level, int option, int* value, int* valueLength) {
    if (g_socketApi.getsockopt == nullptr) {
        return Unbound();
    }
    auto* bytes = reinterpret_cast<char*>(value);
    const int result = g_socketApi.getsockopt(s, level, option, bytes, valueLength);
    if (g_traceApi.getsockopt != nullptr) {
        g_traceApi.getsockopt(result, s, level, option, bytes, valueLength);
    }
    return result;
}

int SocketBind(SOCKET s, const sockaddr* address, int addressLength) {
    if (g_socketApi.bind == nullptr) {
        return Unbound();
    }
    const int result = g_socketApi.bind(s, address, addressLength);
    if (g_traceApi.bind != nullptr) {
        g_traceApi.bind(result, s, address, addressLength);
    }
    return result;
}

// On a non-blocking socket a connect under way returns SOCKET_ERROR with WSAEWOULDBLOCK. It is
// traced and returned like a failure, so the caller has to tell the two apart by the error.
int SocketConnect(SOCKET s, const sockaddr* address, int addressLength) {
    if (g_socketApi.connect == nullptr) {
        return Unbound();
    }
    const int result = g_socketApi.connect(s, address, addressLength);
    if (g_traceApi.connect != nullptr) {
        g_traceApi.connect(result, s, address, addressLength);
    }
    return result;
}

int SocketListen(SOCKET s, int backlog) {
    if (g_socketApi.listen == nullptr) {
        return Unbound();
    }
    const int result = g_socketApi.listen(s, backlog);
    if (g_traceApi.listen != nullptr) {
        g_traceApi.listen(result, s, backlog);
    }
    return result;
}

// Doesn't use Unbound(), because the failure value here is a SOCKET and not an int.
// `addressLength` holds the buffer size on entry and the address size on return.
SOCKET SocketAccept(SOCKET s, sockaddr* address, int* addressLength) {
    if (g_socketApi.accept == nullptr) {
        SetLastError(WSANOTINITIALISED);
        return INVALID_SOCKET;
    }
    const SOCKET accepted = g_socketApi.accept(s, address, addressLength);
    if (g_traceApi.accept != nullptr) {
        g_traceApi.accept(accepted, s, address, addressLength);
    }
    return accepted;
}

int SocketLocalName(SOCKET s, sockaddr* address, int* addressLength) {
    if (g_socketApi.getsockname == nullptr) {
        return Unbound();
    }
    const int result = g_socketApi.getsockname(s, address, addressLength);
    if (g_traceApi.getsockname != nullptr) {
        g_traceApi.getsockname(result, s, address, addressLength);
    }
    return result;
}

// The sets are rewritten to hold just the ready sockets, so a caller that loops must fill them
// again before each call. A null timeout waits without limit.
int SocketSelect(fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, const timeval* timeout) {
    if (g_socketApi.select == nullptr) {
        return Unbound();
    }
    // Winsock ignores the count and doesn't write to the timeout, so the cast leaves the caller's
    // value unchanged.
    const int result = g_socketApi.select(kSelectCount, readSet, writeSet, exceptSet, const_cast<timeval*>(timeout));
    // Only failures are traced: a wait that ends normally is not an event.
    if (result == SOCKET_ERROR && g_traceApi.select != nullptr) {
        g_traceApi.select(SOCKET_ERROR, kSelectCount, readSet, writeSet, exceptSet, timeout);
    }
    return result;
}

namespace {

// Shared by the three receive forms below, which differ in the flag alone. For a stream socket and
// a nonzero length, 0 means that the peer has ended its sending side.
int ReceiveWithFlags(SOCKET s, char* buffer, int length, int flags) {
    if (g_socketApi.recv == nullptr) {
        return Unbound();
    }
    const int result = g_socketApi.recv(s, buffer, length, flags);
    if (g_traceApi.recv != nullptr) {
        g_traceApi.recv(result, s, buffer, length, flags);
    }
    return result;
}

}  // namespace

int SocketReceive(SOCKET s, char* buffer, int length) { return ReceiveWithFlags(s, buffer, length, 0); }

// The bytes stay queued, so the next ordinary receive returns them again.
int SocketPeek(SOCKET s, char* buffer, int length) { return ReceiveWithFlags(s, buffer, length, MSG_PEEK); }

int SocketReceiveUrgent(SOCKET s, char* buffer, int length) { return ReceiveWithFlags(s, buffer, length, MSG_OOB); }

ReceiveStart SocketReceiveStart(SOCKET s, char* buffer, int length, WSAOVERLAPPED* overlapped, int& count) {
    const SocketApi& api = g_socketApi;
    if (api.WSARecv == nullptr || api.WSAGetOverlappedResult == nullptr || api.CancelIoEx == nullptr) {
        return ReceiveStart::kUnbound;
    }
    WSABUF piece{static_cast<ULONG>(length), buffer};
    DWORD received = 0;
    DWORD flags = 0;
    if (api.WSARecv(s, &piece, 1, &received, &flags, overlapped, nullptr) == 0) {
        count = static_cast<int>(received);
    } else if (const int error = api.WSAGetLastError(); error == WSA_IO_PENDING) {
        return ReceiveStart::kPending;
    } else if (error == WSAEWOULDBLOCK) {
        // A provider that lets the socket's non-blocking mode win over the
        // overlapped block: nothing was taken, and a wait must come first.
        return ReceiveStart::kWouldBlock;
    } else {
        count = SOCKET_ERROR;
    }
    if (g_traceApi.recv != nullptr) {
        g_traceApi.recv(count, s, buffer, length, 0);
    }
    return ReceiveStart::kDone;
}

// Finishes a receive that SocketReceiveStart reported as pending. With `wait` false the receive
// should already have completed; one still running has a nonzero Internal, and the library call
// then fails with WSA_IO_INCOMPLETE instead of blocking.
int SocketReceiveResult(SOCKET s, char* buffer, int length, WSAOVERLAPPED* overlapped, bool wait) {
    int count;
    // A completed receive that succeeded reports through the block itself
    // (Internal is its status, InternalHigh its count); only a failure needs
    // the socket library to translate the status into its error.
    if (!wait && overlapped->Internal == 0) {
        // The narrowing loses nothing, as the count can't exceed the int length given at the
        // start.
        count = static_cast<int>(overlapped->InternalHigh);
    } else {
        DWORD received = 0;
        DWORD flags = 0;
        count = g_socketApi.WSAGetOverlappedResult(s, overlapped, &received, wait ? TRUE : FALSE, &flags)
                    ? static_cast<int>(received)
                    : SOCKET_ERROR;
    }
    // A receive given up with nothing in it is the end of a wait, not a
    // receive: like a wait that ran out, it is not traced.
    const bool abandoned = count == SOCKET_ERROR && g_socketApi.WSAGetLastError() == WSA_OPERATION_ABORTED;
    if (g_traceApi.recv != nullptr && !abandoned) {
        g_traceApi.recv(count, s, buffer, length, 0);
    }
    return count;
}

void SocketCancelReceive(SOCKET s, WSAOVERLAPPED* overlapped) {
    if (g_socketApi.CancelIoEx != nullptr) {
        g_socketApi.CancelIoEx(reinterpret_cast<HANDLE>(s), overlapped);
    }
}

// A non-blocking socket may take fewer bytes than offered: if 400 of 1000 are returned, the caller
// still has 600 to send.
int SocketSend(SOCKET s, const char* buffer, int length) {
    if (g_socketApi.send == nullptr) {
        return Unbound();
    }
    const int result = g_socketApi.send(s, buffer, length, 0);
    if (g_traceApi.send != nullptr) {
        g_traceApi.send(result, s, buffer, length, 0);
    }
    return result;
}

// `argument` can be input or output depending on the command: FIONBIO reads it, FIONREAD writes
// it.
int SocketIoctl(SOCKET s, long command, u_long* argument) {
    if (g_socketApi.ioctlsocket == nullptr) {
        return Unbound();
    }
    const int result = g_socketApi.ioctlsocket(s, command, argument);
    if (g_traceApi.ioctlsocket != nullptr) {
        g_traceApi.ioctlsocket(result, s, command, argument);
    }
    return result;
}

// `side` selects how the connection ends. kAsk turns into kOpen for a socket that isn't listening,
// kOpen shuts down sending before the close, and kFinished closes with a reset. The preparatory
// calls are untraced and their failures ignored; just the closesocket result is returned.
int SocketClose(SOCKET s, SendSide side) {
    const SocketApi& api = g_socketApi;
    if (api.closesocket == nullptr) {
        return Unbound();
    }
    // Send our FIN first so the peer sees an orderly end rather than a reset;
    // a listening socket (or one we cannot ask) is simply closed.
    if (side == SendSide::kAsk && api.getsockopt != nullptr) {
        int listening = 0;
        int length = sizeof(listening);
        // A failed query leaves `side` at kAsk, so neither branch below applies and the socket is
        // closed directly.
        if (api.getsockopt(s, SOL_SOCKET, SO_ACCEPTCONN, reinterpret_cast<char*>(&listening), &length) == 0 &&
            listening == 0) {
            side = SendSide::kOpen;
        }
    }
    if (side == SendSide::kOpen && api.shutdown != nullptr) {
        api.shutdown(s, SD_SEND);
    }
    if (side == SendSide::kFinished && api.setsockopt != nullptr) {
        // Linger switched on with a time of zero makes closesocket drop the connection at once,
        // discarding data not yet sent.
        const linger reset{1, 0};
        api.setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof(reset));
    }
    // Comes last because the shutdown and the linger option need a handle that is still open.
    const int result = api.closesocket(s);
    if (g_traceApi.closesocket != nullptr) {
        g_traceApi.closesocket(result, s);
    }
    return result;
}

int SocketShutdown(SOCKET s, int how) {
    if (g_socketApi.shutdown == nullptr) {
        return Unbound();
    }
    const int result = g_socketApi.shutdown(s, how);
    if (g_traceApi.shutdown != nullptr) {
        g_traceApi.shutdown(result, s, how);
    }
    return result;
}

// Also puts the socket into non-blocking mode. A later call for the same socket replaces the
// earlier event mask, and a mask of 0 ends the notifications.
int SocketAsyncSelect(SOCKET s, HWND window, UINT message, long eventMask) {
    if (g_socketApi.WSAAsyncSelect == nullptr) {
        return Unbound();
    }
    const int result = g_socketApi.WSAAsyncSelect(s, window, message, eventMask);
    if (g_traceApi.WSAAsyncSelect != nullptr) {
        g_traceApi.WSAAsyncSelect(result, s, window, message, eventMask);
    }
    return result;
}

int SocketPoll(WSAPOLLFD* sockets, ULONG count, int milliseconds) {
    if (g_socketApi.WSAPoll == nullptr) {
        return Unbound();
    }
    const int result = g_socketApi.WSAPoll(sockets, count, milliseconds);
    if (g_traceApi.WSAPoll != nullptr) {
        g_traceApi.WSAPoll(result, sockets, count, milliseconds);
    }
    return result;
}

int SocketEventSelect(SOCKET s, HANDLE event, long eventMask) {
    if (g_socketApi.WSAEventSelect == nullptr) {
        return Unbound();
    }
    const int result = g_socketApi.WSAEventSelect(s, event, eventMask);
    if (g_traceApi.WSAEventSelect != nullptr) {
        g_traceApi.WSAEventSelect(result, s, event, eventMask);
    }
    return result;
}

int SocketForgetNetworkEvents(SOCKET s, HANDLE event) {
    if (g_socketApi.WSAEnumNetworkEvents == nullptr) {
        return Unbound();
    }
    WSANETWORKEVENTS recorded{};
    const int result = g_socketApi.WSAEnumNetworkEvents(s, event, &recorded);
    if (g_traceApi.WSAEnumNetworkEvents != nullptr) {
        g_traceApi.WSAEnumNetworkEvents(result, s, event);
    }
    return result;
}

// Searches the Winsock set directly, so it needs no bound entry. After SocketSelect, being in the
// set means being ready.
int SocketIsSet(SOCKET s, const fd_set* set) {
    if (set == nullptr) {
        return 0;
    }
    // Limits the count to the array's capacity, so a larger fd_count can't lead the loop past its
    // end.
    const int count = static_cast<int>(set->fd_count > FD_SETSIZE ? FD_SETSIZE : set->fd_count);
    for (int i = count - 1; i >= 0; --i) {
        if (set->fd_array[i] == s) {
            return 1;
        }
    }
    return 0;
}

u_short SocketHtons(u_short value) {
    if (g_socketApi.htons != nullptr) {
        return g_socketApi.htons(value);
    }
    // Reached without a bound htons, and right for the little-endian machines Windows runs on.
    // Port 443 is 0x01BB and becomes 0xBB01; the cast drops the bits that the left shift moves
    // above 16.
    const u_short big = static_cast<u_short>((value >> 8) | (value << 8));
    return big;
}

u_long SocketHtonl(u_long value) {
    if (g_socketApi.htonl != nullptr) {
        return g_socketApi.htonl(value);
    }
    return ((value & 0xFFu) << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) | (value >> 24);
}

}  // namespace rsh
