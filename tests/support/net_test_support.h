// Shared pieces of the network-layer tests: library start-up, scoped swaps
// of the process-wide tables, recording trace hooks and a loopback peer.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "net/socket_api.h"
#include "socket_stand_ins.h"
#include "trace/trace_api.h"

namespace rshtest {

// ProcessAttach and one RshInitializeA for the whole program.
void InitializeLibraryOnce();

// Binding variants built from the real table.
rsh::SocketApi WithoutPton(const rsh::SocketApi& real);         // getaddrinfo path
rsh::SocketApi WithoutPtonAndNtop(const rsh::SocketApi& real);  // getaddrinfo + getnameinfo
rsh::SocketApi WithoutIdn(const rsh::SocketApi& real);
// The table bound from the stand-in socket library without getaddrinfo.
rsh::SocketApi FallbackApi();
HMODULE LoadStandIn(const char* name);
// The full path of a file beside the test program (where the stand-ins are).
std::string BesideProgram(const char* name);

// One hook call: its name and its arguments, results first, each widened to
// 64 bits (32-bit values sign-extended, pointers and sockets as numbers).
struct HookCall {
    std::string hook;
    std::vector<long long> args;
    bool operator==(const HookCall&) const = default;
};
std::string ToString(const HookCall& call);
std::vector<HookCall>& RecordedHooks();

// Installs recording functions in every hook of g_traceApi, restoring the
// previous table on scope exit.
class RecordingHooks {
public:
    RecordingHooks();
    ~RecordingHooks();
    RecordingHooks(const RecordingHooks&) = delete;
    RecordingHooks& operator=(const RecordingHooks&) = delete;
    const std::vector<HookCall>& calls() const { return RecordedHooks(); }
    void clear() { RecordedHooks().clear(); }

private:
    rsh::TraceApi saved_;
};

template <typename T>
long long Arg(T value) {
    if constexpr (std::is_pointer_v<T>) {
        return static_cast<long long>(reinterpret_cast<intptr_t>(value));
    } else {
        return static_cast<long long>(value);
    }
}

// Closes a socket it owns with closesocket (never through the library).
class OwnedSocket {
public:
    explicit OwnedSocket(SOCKET s = INVALID_SOCKET) : s_(s) {}
    ~OwnedSocket() { reset(); }
    OwnedSocket(const OwnedSocket&) = delete;
    OwnedSocket& operator=(const OwnedSocket&) = delete;
    SOCKET get() const { return s_; }
    SOCKET release() {
        const SOCKET s = s_;
        s_ = INVALID_SOCKET;
        return s;
    }
    void reset(SOCKET s = INVALID_SOCKET);

private:
    SOCKET s_;
};

// A listener on 127.0.0.1 with an ephemeral port.
class LoopbackListener {
public:
    LoopbackListener();
    bool ok() const { return socket_.get() != INVALID_SOCKET && port_ != 0; }
    u_short port() const { return port_; }
    SOCKET socket() const { return socket_.get(); }
    // Hands the listening socket over to the caller.
    SOCKET release() { return socket_.release(); }
    sockaddr_in address() const;
    // The next connection, or INVALID_SOCKET when none arrives in time.
    SOCKET Accept(int timeoutMs = 5000);

private:
    OwnedSocket socket_;
    u_short port_ = 0;
};

// 1 readable, 0 time passed, -1 select failed.
int WaitReadable(SOCKET s, int timeoutMs);

// Connects `client` (blocking) to the listener and accepts the other end
// into `accepted`.
bool ConnectClient(LoopbackListener& listener, SOCKET client, OwnedSocket& accepted);

}  // namespace rshtest
