#include "protocol/second_channel.h"

#include <ws2tcpip.h>

#include <cstdio>
#include <cstring>

#include "frame/last_error.h"
#include "net/socket_ops.h"
#include "protocol/reserved_port.h"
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

bool IsServersBackConnection(const ClientSession& session, const sockaddr* peer, int peerLength) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(peer);
    const INTERNET_ADDRESS& server = session.remoteAddress;
    if (peer == nullptr || peer->sa_family != server.ipFamily) {
        return false;
    }
    if (server.ipFamily == AF_INET) {
        if (peerLength < static_cast<int>(sizeof(sockaddr_in)) ||
            std::memcmp(&reinterpret_cast<const sockaddr_in*>(peer)->sin_addr, server.ipNumber, 4) != 0) {
            return false;
        }
    } else if (server.ipFamily == AF_INET6) {
        if (peerLength < static_cast<int>(sizeof(sockaddr_in6)) ||
            std::memcmp(&reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr, server.ipNumber, 16) != 0) {
            return false;
        }
    } else {
        return false;
    }
    if (!IsRsh(session)) {
        return true;
    }
    const u_short port = PortOf(bytes);
    return port >= kLowestTrustedPort && port <= kHighestTrustedPort;
}

DWORD SecondChannelListener::Open(const ClientSession& session) {
    alignas(8) unsigned char local[kAddressBufferSize] = {};
    int localLength = sizeof(local);
    if (SocketLocalName(session.command.socket, reinterpret_cast<sockaddr*>(local), &localLength) != 0) {
        return LastSocketFailure();
    }
    listener_ = SocketCreate(reinterpret_cast<const sockaddr*>(local)->sa_family, SocketBuffers::kSystem);
    if (listener_ == INVALID_SOCKET) {
        return LastSocketFailure();
    }
    // No other socket may bind the port beside ours, even with address
    // reuse, and take the server's connection.
    const int exclusive = 1;
    SocketSetOption(listener_, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, &exclusive);
    u_short port = 0;
    if (IsRsh(session)) {
        // The process-wide cursor stands just below the port the command
        // connection took, so the search starts there.
        ReservedPortSearch search;
        if (const int error = search.BindNextOn(listener_, reinterpret_cast<const sockaddr*>(local), localLength);
            error != 0) {
            return ErrorId(static_cast<DWORD>(error));
        }
        port = search.bound();
    } else {
        std::memset(local + sizeof(u_short), 0, sizeof(u_short));  // any port
        if (SocketBind(listener_, reinterpret_cast<const sockaddr*>(local), localLength) != 0) {
            return LastSocketFailure();
        }
        localLength = sizeof(local);
        if (SocketLocalName(listener_, reinterpret_cast<sockaddr*>(local), &localLength) != 0) {
            return LastSocketFailure();
        }
        port = PortOf(local);
    }
    // Non-blocking, so that an accept after a ready wait never hangs on a
    // connection the peer withdrew meanwhile; the accepted socket inherits it.
    u_long nonBlocking = 1;
    SocketIoctl(listener_, FIONBIO, &nonBlocking);
    if (SocketListen(listener_, 1) != 0) {
        return LastSocketFailure();
    }
    std::snprintf(portText_, sizeof(portText_), "%u", static_cast<unsigned>(port));
    started_ = GetTickCount64();
    return 0;
}

std::optional<DWORD> SecondChannelListener::TakeConnection(const SessionPin& pin) {
    alignas(8) unsigned char peer[kAddressBufferSize] = {};
    int peerLength = sizeof(peer);
    const SOCKET accepted = SocketAccept(listener_, reinterpret_cast<sockaddr*>(peer), &peerLength);
    if (accepted == INVALID_SOCKET) {
        // A connection the peer withdrew (or reset) before the accept is no
        // channel: the caller goes on waiting, within the limit, for one.
        const int failure = GetSocketError();
        if (failure != WSAEWOULDBLOCK && failure != WSAECONNRESET && failure != WSAECONNABORTED &&
            failure != WSAENOTCONN) {
            return LastSocketFailure();
        }
        return std::nullopt;
    }
    // Exactly one connection: nothing can connect after this one.
    Close();
    if (!IsServersBackConnection(*pin, reinterpret_cast<const sockaddr*>(peer), peerLength)) {
        SocketClose(accepted);
        return ErrorId(vmErrorConnectionFailed);
    }
    SetSessionStderrSocket(*pin, accepted);
    return 0;
}

DWORD SecondChannelListener::Accept(const SessionPin& pin, AcceptStart start, bool* commandFirst) {
    const ClientSession& session = *pin;
    const bool watchCommand = start != AcceptStart::kWaitForChannel;
    if (commandFirst != nullptr) {
        *commandFirst = false;
    }
    if (start == AcceptStart::kAnswerArrived) {
        // The server connects back before it answers, so once the answer is
        // in, its connection is almost always waiting: taking it at once
        // saves the wait's socket call.
        if (const std::optional<DWORD> result = TakeConnection(pin)) {
            return *result;
        }
    }
    // The wait goes on where the request left it: the limit counts from
    // the listener's start.
    const OperationClock clock = OperationClock::Since(session, started_, session.timeout);
    DWORD result = 0;
    const WaitOutcome outcome = WaitInSlices(session, clock, [&](DWORD slice) {
        fd_set readSet;
        SocketSetOnly(readSet, listener_);
        if (watchCommand) {
            readSet.fd_array[readSet.fd_count++] = session.command.socket;
        }
        const timeval wait{0, static_cast<long>(slice * 1000u)};
        const int ready = SocketSelect(&readSet, nullptr, nullptr, &wait);
        if (ready < 0) {
            return WaitOutcome::kFailed;
        }
        if (ready > 0 && SocketIsSet(listener_, &readSet) != 0) {
            if (const std::optional<DWORD> taken = TakeConnection(pin)) {
                result = *taken;
                return WaitOutcome::kReady;
            }
        }
        if (ready > 0 && watchCommand && SocketIsSet(session.command.socket, &readSet) != 0) {
            if (commandFirst != nullptr) {
                *commandFirst = true;
            }
            return WaitOutcome::kReady;
        }
        return WaitOutcome::kPending;
    });
    return outcome == WaitOutcome::kReady ? result : WaitFailure(outcome);
}

void SecondChannelListener::Close() {
    if (listener_ != INVALID_SOCKET) {
        LastErrorKeeper keepError;
        SocketClose(listener_, SendSide::kShut);
        listener_ = INVALID_SOCKET;
    }
}

}  // namespace rsh
