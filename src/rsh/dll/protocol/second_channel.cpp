#include "protocol/second_channel.h"

#include <ws2tcpip.h>

#include <cstdio>
#include <cstring>

#include "events/windowless.h"
#include "frame/last_error.h"
#include "frame/server_message.h"
#include "net/address_text.h"
#include "net/socket_ops.h"
#include "protocol/reserved_port.h"
#include "protocol/shared_back_listener.h"
#include "stream/stream_wait.h"

namespace rsh {
namespace {

constexpr int kAddressBufferSize = 128;
// Source ports a trusting server (rshd) connects from: 512 to 1023.
constexpr u_short kLowestTrustedPort = 512;
constexpr u_short kHighestTrustedPort = 1023;

bool IsRsh(const ClientSession& session) { return (session.options & RSH_OPTION_RESERVEDPORT) != 0; }

u_short PortOf(const unsigned char* address) {
    u_short networkOrder = 0;
    std::memcpy(&networkOrder, address + sizeof(u_short), sizeof(networkOrder));
    // Back to host order without a socket call: the swap is its own inverse.
    return SocketHtons(networkOrder);
}

// The error of the socket call that just failed, never 0.
DWORD LastSocketFailure() {
    const int error = GetSocketError();
    return error != 0 ? ErrorId(static_cast<DWORD>(error)) : ErrorId(vmErrorConnectionFailed);
}

}  // namespace

void NoteForeignBackConnection(ClientSession& session, const sockaddr* peer) {
    char address[256] = "";
    u_short port = 0;
    if (peer->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(peer);
        AddressToText(AF_INET, &v4->sin_addr, address);
        port = SocketHtons(v4->sin_port);
    } else if (peer->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(peer);
        AddressToText(AF_INET6, &v6->sin6_addr, address);
        port = SocketHtons(v6->sin6_port);
    }
    char text[kServerMessageLength + 1];
    const int length = std::snprintf(text, sizeof(text), "connection back from %s port %u", address,
                                     static_cast<unsigned>(port));
    if (length > 0) {
        StoreServerMessage(session, text, length);
    }
}

bool IsFromSessionsServer(const ClientSession& session, const sockaddr* peer, int peerLength) {
    const INTERNET_ADDRESS& server = session.remoteAddress;
    if (peer == nullptr || peer->sa_family != server.ipFamily) {
        return false;
    }
    if (server.ipFamily == AF_INET) {
        return peerLength >= static_cast<int>(sizeof(sockaddr_in)) &&
               std::memcmp(&reinterpret_cast<const sockaddr_in*>(peer)->sin_addr, server.ipNumber, 4) == 0;
    }
    if (server.ipFamily == AF_INET6) {
        return peerLength >= static_cast<int>(sizeof(sockaddr_in6)) &&
               std::memcmp(&reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr, server.ipNumber, 16) == 0;
    }
    return false;
}

bool IsServersBackConnection(const ClientSession& session, const sockaddr* peer, int peerLength) {
    if (!IsFromSessionsServer(session, peer, peerLength)) {
        return false;
    }
    if (!IsRsh(session)) {
        return true;
    }
    const u_short port = PortOf(reinterpret_cast<const unsigned char*>(peer));
    return port >= kLowestTrustedPort && port <= kHighestTrustedPort;
}

DWORD BindBackListener(const ClientSession& session, unsigned char* local, int localLength, SOCKET& listener,
                       u_short& port) {
    listener = SocketCreate(reinterpret_cast<const sockaddr*>(local)->sa_family, SocketBuffers::kSystem);
    if (listener == INVALID_SOCKET) {
        return LastSocketFailure();
    }
    // No other socket may bind the port beside ours, even with address
    // reuse, and take the server's connection.
    const int exclusive = 1;
    SocketSetOption(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, &exclusive);
    DWORD error = 0;
    if (IsRsh(session)) {
        // The process-wide cursor stands just below the port the command
        // connection took, so the search starts there.
        ReservedPortSearch search;
        if (const int bindError = search.BindNextOn(listener, reinterpret_cast<const sockaddr*>(local), localLength);
            bindError != 0) {
            error = ErrorId(static_cast<DWORD>(bindError));
        }
        port = search.bound();
    } else {
        std::memset(local + sizeof(u_short), 0, sizeof(u_short));  // any port
        int boundLength = localLength;
        if (SocketBind(listener, reinterpret_cast<const sockaddr*>(local), localLength) != 0 ||
            SocketLocalName(listener, reinterpret_cast<sockaddr*>(local), &boundLength) != 0) {
            error = LastSocketFailure();
        }
        port = PortOf(local);
    }
    if (error != 0) {
        LastErrorKeeper keepError;
        SocketClose(listener, SendSide::kShut);
        listener = INVALID_SOCKET;
    }
    return error;
}

DWORD SecondChannelListener::Open(ClientSession& session) {
    // A windowless session shares its thread's listener when it can: the
    // listener's setup is most of what a connection back costs.
    if (const SharedBackListener* shared = JoinSharedBackListener(session)) {
        std::snprintf(portText_, sizeof(portText_), "%s", SharedPortText(*shared));
        started_ = GetTickCount64();
        return 0;
    }
    alignas(8) unsigned char local[kAddressBufferSize] = {};
    int localLength = sizeof(local);
    if (SocketLocalName(session.command.socket, reinterpret_cast<sockaddr*>(local), &localLength) != 0) {
        return LastSocketFailure();
    }
    u_short port = 0;
    if (const DWORD error = BindBackListener(session, local, localLength, listener_, port); error != 0) {
        return error;
    }
    // Non-blocking, so that an accept after a ready wait never hangs on a
    // connection the peer withdrew meanwhile; the accepted socket inherits it.
    // In notification mode the registration for FD_ACCEPT does both.
    if (session.notifyWindow != nullptr) {
        if (SocketAsyncSelect(listener_, session.notifyWindow, session.notifyMessage, FD_ACCEPT) != 0) {
            return LastSocketFailure();
        }
    } else {
        u_long nonBlocking = 1;
        SocketIoctl(listener_, FIONBIO, &nonBlocking);
        WatchWithSessionEvent(session, listener_, kListenerEventMask);
    }
    if (SocketListen(listener_, 1) != 0) {
        return LastSocketFailure();
    }
    std::snprintf(portText_, sizeof(portText_), "%u", static_cast<unsigned>(port));
    started_ = GetTickCount64();
    return 0;
}

std::optional<DWORD> TakeBackConnection(const SessionPin& pin, SOCKET listener) {
    alignas(8) unsigned char peer[kAddressBufferSize] = {};
    int peerLength = sizeof(peer);
    const SOCKET accepted = SocketAccept(listener, reinterpret_cast<sockaddr*>(peer), &peerLength);
    if (accepted == INVALID_SOCKET) {
        // Nothing there (a notification or a wait that came before the
        // connection, or one the peer withdrew unanswered): the caller goes
        // on waiting, within the limit. A connection reset before it could
        // be taken is the server's channel failing: waiting on would only
        // blame a silent server at the limit.
        const int failure = GetSocketError();
        if (failure == WSAEWOULDBLOCK || failure == WSAENOTCONN) {
            return std::nullopt;
        }
        return failure == WSAECONNABORTED ? ErrorId(WSAECONNRESET) : LastSocketFailure();
    }
    if (!IsServersBackConnection(*pin, reinterpret_cast<const sockaddr*>(peer), peerLength)) {
        SocketClose(accepted);
        // The caller is told where it came from (a NAT or a server with
        // several addresses), as the connect's words.
        NoteForeignBackConnection(*pin, reinterpret_cast<const sockaddr*>(peer));
        return ErrorId(vmErrorConnectionFailed);
    }
    SetSessionStderrSocket(*pin, accepted);
    return 0;
}

bool SecondChannelEnded(SOCKET stderrSocket) {
    char byte = 0;
    const int peeked = SocketPeek(stderrSocket, &byte, 1);
    return peeked == 0 || (peeked == SOCKET_ERROR && GetSocketError() != WSAEWOULDBLOCK);
}

// Every wait of one listener shares the session's limit, from the listen.
// The set holds the listener until the channel is taken, then the channel
// until it shows data or its end, and the command connection while the
// verdict's flag byte is awaited (`flag` not null).
DWORD SecondChannelListener::Wait(const SessionPin& pin, unsigned char* flag) {
    const ClientSession& session = *pin;
    const SOCKET command = session.command.socket;
    const OperationClock clock = OperationClock::Since(session, started_, session.timeout);
    bool watchChannel = true;
    ULONGLONG graceEnds = 0;  // the channel ended before the verdict
    DWORD result = 0;
    // One receive of the flag byte: the wait goes on only when it is not there.
    const auto takeFlag = [&] {
        const int got = SocketReceive(command, reinterpret_cast<char*>(flag), 1);
        if (got == SOCKET_ERROR && GetSocketError() == WSAEWOULDBLOCK) {
            return WaitOutcome::kPending;
        }
        result = got == 1 ? 0 : got == 0 ? ErrorId(vmErrorConnectionClosed) : SocketErrorId();
        return WaitOutcome::kReady;
    };
    const WaitOutcome outcome = WaitInSlices(session, clock, [&](DWORD slice) {
        if (graceEnds != 0) {
            const ULONGLONG now = GetTickCount64();
            if (now >= graceEnds) {
                result = ErrorId(WSAECONNRESET);
                return WaitOutcome::kReady;
            }
            slice = graceEnds - now < slice ? static_cast<DWORD>(graceEnds - now) : slice;
        }
        const SOCKET channel = listener_ != INVALID_SOCKET ? listener_
                               : watchChannel              ? session.second.socket
                                                           : INVALID_SOCKET;
        fd_set readSet;
        readSet.fd_count = 0;
        if (channel != INVALID_SOCKET) {
            readSet.fd_array[readSet.fd_count++] = channel;
        }
        if (flag != nullptr) {
            readSet.fd_array[readSet.fd_count++] = command;
        }
        const timeval wait{0, static_cast<long>(slice * 1000u)};
        const int ready = SocketSelect(&readSet, nullptr, nullptr, &wait);
        if (ready < 0) {
            return WaitOutcome::kFailed;
        }
        // The verdict is read first when both are there: a server that
        // answered and then dropped the channel has still answered.
        if (ready > 0 && flag != nullptr && SocketIsSet(command, &readSet) != 0) {
            if (const WaitOutcome taken = takeFlag(); taken != WaitOutcome::kPending) {
                return taken;
            }
        }
        if (ready == 0 || channel == INVALID_SOCKET || SocketIsSet(channel, &readSet) == 0) {
            return WaitOutcome::kPending;
        }
        if (channel == listener_) {
            const std::optional<DWORD> taken = TakeBackConnection(pin, listener_);
            if (!taken) {
                return WaitOutcome::kPending;
            }
            // Exactly one connection: nothing can connect after this one.
            Close();
            if (*taken != 0 || flag == nullptr) {
                result = *taken;
                return WaitOutcome::kReady;
            }
            return takeFlag();
        }
        // Data on the channel is the application's to read after the
        // exchange; an end leaves the verdict its grace.
        if (SecondChannelEnded(channel)) {
            graceEnds = GetTickCount64() + kChannelEndGraceMilliseconds;
        }
        watchChannel = false;
        return WaitOutcome::kPending;
    });
    return outcome == WaitOutcome::kReady ? result : WaitFailure(outcome);
}

DWORD SecondChannelListener::AwaitVerdict(const SessionPin& pin, bool* channelTaken, unsigned char* flag) {
    const DWORD error = Wait(pin, flag);
    *channelTaken = pin->second.socket != INVALID_SOCKET;
    return error;
}

DWORD SecondChannelListener::AwaitChannel(const SessionPin& pin) { return Wait(pin, nullptr); }

void SecondChannelListener::Close() {
    if (listener_ != INVALID_SOCKET) {
        LastErrorKeeper keepError;
        SocketClose(listener_, SendSide::kShut);
        listener_ = INVALID_SOCKET;
    }
}

}  // namespace rsh
