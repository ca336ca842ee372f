#include "protocol/reserved_port.h"

#include <atomic>
#include <cstring>

#include "frame/exclusive_lock.h"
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

// The port connections to different servers share, and the servers reached
// from it (a fixed table of hashed remote ends: a hash that two servers share
// only costs the second one a port of its own). A server met again, or a
// table half full, starts a new shared port: the one the cursor gives next.
// So a run over many hosts repeated in one process takes one port a round.
constexpr int kSharedRemoteSlots = 1024;
struct SharedPort {
    SRWLOCK lock = SRWLOCK_INIT;
    u_short port = 0;
    int used = 0;
    unsigned long long remotes[kSharedRemoteSlots] = {};
};
SharedPort g_shared;

// FNV-1a over the remote end (family, port and address); never 0, which
// marks a free slot.
unsigned long long RemoteKey(const sockaddr* remote, int addressLength) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(remote);
    unsigned long long hash = 14695981039346656037ull;
    for (int i = 0; i < addressLength; ++i) {
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    }
    return hash == 0 ? 1 : hash;
}

// Under the lock. Records `key`; false when it was there already.
bool RecordRemote(SharedPort& shared, unsigned long long key) {
    for (unsigned slot = static_cast<unsigned>(key % kSharedRemoteSlots);; slot = (slot + 1) % kSharedRemoteSlots) {
        if (shared.remotes[slot] == key) {
            return false;
        }
        if (shared.remotes[slot] == 0) {
            shared.remotes[slot] = key;
            ++shared.used;
            return true;
        }
    }
}

void ForgetSharedPort(SharedPort& shared) {
    shared.port = 0;
    shared.used = 0;
    std::memset(shared.remotes, 0, sizeof(shared.remotes));
}

// The shared port for a connection to `key`, recorded as reached; 0 when
// there is none, or when that server was reached from it already (its
// earlier connection may still be in TIME_WAIT there): the port the cursor
// gives this connection then becomes the shared one.
u_short SharedPortFor(unsigned long long key) {
    const ExclusiveLock lock(g_shared.lock);
    SharedPort& shared = g_shared;
    if (shared.port != 0 && (shared.used >= kSharedRemoteSlots / 2 || !RecordRemote(shared, key))) {
        ForgetSharedPort(shared);
    }
    return shared.port;
}

// A port the cursor gave a connection to `key` becomes the shared one when
// there is none.
void OfferSharedPort(u_short port, unsigned long long key) {
    const ExclusiveLock lock(g_shared.lock);
    SharedPort& shared = g_shared;
    if (shared.port == 0) {
        shared.port = port;
        RecordRemote(shared, key);
    }
}

// A shared port that could not be bound is given up.
void GiveUpSharedPort(u_short port) {
    const ExclusiveLock lock(g_shared.lock);
    if (g_shared.port == port) {
        ForgetSharedPort(g_shared);
    }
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

void SetNextReservedPort(u_short port) {
    g_nextPort.store(port);
    const ExclusiveLock lock(g_shared.lock);
    ForgetSharedPort(g_shared);
}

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
    if (sharedTried_) {
        return Search(s, local, addressLength);
    }
    // The first socket of a search tries the shared port; if the connect
    // collides there (an earlier process's connection to this server from
    // the same port), the next socket goes on with the cursor.
    sharedTried_ = true;
    const unsigned long long key = RemoteKey(remote, addressLength);
    if (const u_short shared = SharedPortFor(key); shared != 0) {
        const int error = BindPort(s, local, addressLength, shared);
        if (error == 0 || !IsBusyPortError(error)) {
            return error;
        }
        GiveUpSharedPort(shared);
    }
    const int result = Search(s, local, addressLength);
    if (result == 0) {
        OfferSharedPort(bound_, key);
    }
    return result;
}

int ReservedPortSearch::BindNextOn(SOCKET s, const sockaddr* local, int addressLength) {
    alignas(8) unsigned char address[128] = {};
    if (addressLength <= 0 || addressLength > static_cast<int>(sizeof(address))) {
        return WSAEFAULT;
    }
    std::memcpy(address, local, static_cast<size_t>(addressLength));
    return Search(s, address, addressLength);
}

int ReservedPortSearch::BindPort(SOCKET s, unsigned char* local, int addressLength, u_short port) {
    // The port sits at the same offset in both families' layouts.
    reinterpret_cast<u_short*>(local + sizeof(u_short))[0] = SocketHtons(port);
    bound_ = port;
    if (SocketBind(s, reinterpret_cast<const sockaddr*>(local), addressLength) == 0) {
        return 0;
    }
    return GetSocketError();  // 0: a failure that reports no error counts as bound
}

int ReservedPortSearch::Search(SOCKET s, unsigned char* local, int addressLength) {
    int lastBusy = 0;
    bool onlyRefused = true;
    while (!exhausted()) {
        const u_short port = ClaimNextPort();
        ++tried_;
        const int error = BindPort(s, local, addressLength, port);
        if (error == 0) {
            return 0;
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
