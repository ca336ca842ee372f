#include "protocol/reserved_port.h"

#include <atomic>
#include <cstring>

#include "frame/last_error.h"
#include "net/socket_ops.h"

namespace rsh {
namespace {

// 0 until the first search of the process picks its start.
std::atomic<u_short> g_nextPort{0};

u_short Below(u_short port) { return port > kLastReservedPort ? static_cast<u_short>(port - 1) : kFirstReservedPort; }

// Where a process starts: a point of the range taken from the process and the
// clock, as the C library's bindresvport starts from the process id. Every
// process starting at 1023 would walk, one failed bind after another, past
// all the ports that earlier processes (and, on one machine, the servers'
// connections back) left in TIME_WAIT at the top of the range; with the
// socket library each such bind costs far more than in a native program.
u_short FirstPortOfProcess() {
    const unsigned long long seed =
        (static_cast<unsigned long long>(GetCurrentProcessId()) * 2654435761ull) ^ GetTickCount64();
    return static_cast<u_short>(kLastReservedPort + seed % kReservedPortCount);
}

// Claims the cursor's port and moves it one down, so that parallel searches
// try different ports.
u_short ClaimNextPort() {
    u_short port = g_nextPort.load(std::memory_order_relaxed);
    if (port == 0) {
        u_short expected = 0;
        g_nextPort.compare_exchange_strong(expected, FirstPortOfProcess(), std::memory_order_relaxed);
        port = g_nextPort.load(std::memory_order_relaxed);
    }
    while (!g_nextPort.compare_exchange_weak(port, Below(port), std::memory_order_relaxed)) {
    }
    return port;
}

}  // namespace

void SetNextReservedPort(u_short port) { g_nextPort.store(port); }

int ReservedPortSearch::BindNext(SOCKET s, const sockaddr* remote, int addressLength) {
    // Each socket of a search comes here once. Address reuse lets the bind
    // take a port whose earlier connection is in TIME_WAIT; the connect then
    // tells whether this server's four-tuple is free.
    const int reuse = 1;
    SocketSetOption(s, SOL_SOCKET, SO_REUSEADDR, &reuse);
    // Family word of the remote address, any local address; the port sits at
    // the same offset in both families' layouts.
    alignas(8) unsigned char local[128] = {};
    std::memcpy(local, remote, sizeof(u_short));
    return Search(s, local, addressLength);
}

int ReservedPortSearch::BindNextOn(SOCKET s, const sockaddr* local, int addressLength) {
    alignas(8) unsigned char address[128] = {};
    if (addressLength <= 0 || addressLength > static_cast<int>(sizeof(address))) {
        return WSAEFAULT;
    }
    std::memcpy(address, local, static_cast<size_t>(addressLength));
    return Search(s, address, addressLength);
}

int ReservedPortSearch::Search(SOCKET s, unsigned char* local, int addressLength) {
    auto* portField = reinterpret_cast<u_short*>(local + sizeof(u_short));
    int lastBusy = 0;
    bool onlyRefused = true;
    while (!exhausted()) {
        const u_short port = ClaimNextPort();
        ++tried_;
        *portField = SocketHtons(port);
        bound_ = port;
        if (SocketBind(s, reinterpret_cast<const sockaddr*>(local), addressLength) == 0) {
            return 0;
        }
        const int error = GetSocketError();
        if (error == 0) {
            return 0;  // a failure that reports no error counts as bound
        }
        if (!IsBusyPortError(error)) {
            return error;
        }
        lastBusy = error;
        onlyRefused = onlyRefused && error == WSAEACCES;
    }
    if (lastBusy == 0) {
        return WSAEADDRINUSE;  // the cycle was used up by connects that collided
    }
    return onlyRefused ? WSAEACCES : lastBusy;
}

}  // namespace rsh
