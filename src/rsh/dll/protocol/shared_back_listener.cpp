/*
 * Lets the windowless sessions of one thread name a single listening port, and hands each
 * connection that arrives to the session whose server it comes from. Joining picks a listener from
 * the thread's list, or opens one, and links both sides: the session's handle goes on the
 * listener's waiting list and the session points back at the listener. Taking accepts until
 * nothing is left, finds the waiter by the peer's address, unlinks it and then reports the
 * outcome. Leaving undoes the link, and a listener without live waiters is closed by the cleanup
 * call. The lists have no lock, as each thread works on its own.
 */
#include "protocol/shared_back_listener.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "frame/last_error.h"
#include "events/windowless.h"
#include "frame/thread_slot.h"
#include "net/socket_ops.h"
#include "net/socket_startup.h"
#include "protocol/second_channel.h"

namespace rsh {
namespace {

// Room for either family that can join: a sockaddr_in takes 16 bytes, a sockaddr_in6 28.
constexpr int kLocalSize = 128;
// Servers of every session waiting may connect back at once.
constexpr int kSharedBacklog = SOMAXCONN;
// Waiting sessions a listener keeps room for before it grows.
constexpr size_t kWaitingRoom = 64;

bool IsRsh(const ClientSession& session) { return (session.options & RSH_OPTION_RESERVEDPORT) != 0; }

}  // namespace

// Waiters are kept as handles, not pointers, so a session that has gone shows up as a failed
// lookup. An entry counts only while its session still points back here.
struct SharedBackListener {
    SOCKET socket = INVALID_SOCKET;
    unsigned generation = 0;  // the socket library's, when it was opened
    bool rsh = false;
    alignas(8) unsigned char local[kLocalSize] = {};  // the wildcard address of its family, port 0
    int localLength = 0;
    char portText[SecondChannelListener::kPortTextSize] = {};
    std::vector<HCLIENT> waiting;
    // The waiting session whose event the listener's events set, if any.
    HCLIENT eventOwner = 0;
};

namespace {

// Frees the record in every case, so the caller must drop its pointer. The socket is closed only
// within the generation it was opened in: after that its number could name another socket.
void CloseListener(SharedBackListener* listener) {
    if (listener->socket != INVALID_SOCKET && listener->generation == SocketGeneration()) {
        LastErrorKeeper keepError;
        SocketClose(listener->socket, SendSide::kShut);
    }
    delete listener;
}

// The thread's listeners. Those left when the thread ends close with it;
// at the process's detach they are only forgotten.
struct ThreadListeners {
    ThreadListeners() = default;
    ThreadListeners(const ThreadListeners&) = delete;
    ThreadListeners& operator=(const ThreadListeners&) = delete;
    ~ThreadListeners() {
        for (SharedBackListener* listener : listeners) {
            delete listener;
        }
    }
    std::vector<SharedBackListener*> listeners;
};

ThreadSlot<ThreadListeners> g_threadListeners;

// The live session `handle` names, when it still waits on `listener`.
SessionPin Waiter(const SharedBackListener& listener, HCLIENT handle) {
    LastErrorKeeper keepError;
    SessionPin pin = SessionPin::Owned(handle);
    // Being on the list is not enough: the session may have moved to another listener or finished
    // its exchange since.
    if (pin && (pin->sharedListener != &listener || !pin->exchangeOpen)) {
        pin.Reset();
    }
    return pin;
}

// Forgets the waiters whose sessions went or no longer wait.
void ForgetGoneWaiters(SharedBackListener& listener) {
    // Compacts in place: the write position never passes the read position. With A, B, C waiting
    // and B gone, A stays at 0, C moves to 1 and the size becomes 2.
    size_t kept = 0;
    for (const HCLIENT handle : listener.waiting) {
        if (Waiter(listener, handle)) {
            listener.waiting[kept++] = handle;
        } else if (listener.eventOwner == handle) {
            LastErrorKeeper keepError;
            // A null event with an empty mask ends the association; clearing the owner then lets
            // another session's event be set.
            SocketEventSelect(listener.socket, nullptr, 0);
            listener.eventOwner = 0;
        }
    }
    listener.waiting.resize(kept);
}

// Whether a session waiting on `listener` goes to the server `session` goes
// to: their connections back could not be told apart.
bool ServerTaken(const SharedBackListener& listener, const ClientSession& session) {
    for (const HCLIENT handle : listener.waiting) {
        if (const SessionPin other = Waiter(listener, handle);
            other && other->remoteAddress.ipFamily == session.remoteAddress.ipFamily &&
            std::memcmp(other->remoteAddress.ipNumber, session.remoteAddress.ipNumber,
                        sizeof(session.remoteAddress.ipNumber)) == 0) {
            return true;
        }
    }
    return false;
}

// Gives either a listening socket with its record or null with nothing left open, so the joining
// session can fall back to its own listener.
SharedBackListener* OpenShared(const ClientSession& session, const unsigned char* local, int localLength) {
    auto* listener = new (std::nothrow) SharedBackListener;
    if (listener == nullptr) {
        return nullptr;
    }
    listener->rsh = IsRsh(session);
    listener->localLength = localLength;
    std::memcpy(listener->local, local, static_cast<size_t>(localLength));
    listener->waiting.reserve(kWaitingRoom);
    // The bind gets a copy because it may write to the address, while the record must keep port 0
    // for the comparison in JoinSharedBackListener.
    alignas(8) unsigned char bound[kLocalSize];
    std::memcpy(bound, local, static_cast<size_t>(localLength));
    u_short port = 0;
    u_long nonBlocking = 1;
    LastErrorKeeper keepError;
    // Non-blocking mode is needed by TakeAll, whose loop ends when an accept finds nothing; a
    // blocking socket would hang the thread there.
    if (BindBackListener(session, bound, localLength, listener->socket, port) != 0 ||
        SocketIoctl(listener->socket, FIONBIO, &nonBlocking) != 0 || SocketListen(listener->socket, kSharedBacklog) != 0) {
        SocketClose(listener->socket, SendSide::kShut);
        delete listener;
        return nullptr;
    }
    // The longest text, "65535", takes 6 bytes with its NUL and fits the 8 there are.
    std::snprintf(listener->portText, sizeof(listener->portText), "%u", static_cast<unsigned>(port));
    listener->generation = SocketGeneration();
    return listener;
}

// Does nothing for a handle that is not listed. The session's own pointer is left to the caller to
// clear.
void Remove(SharedBackListener& listener, HCLIENT handle) {
    if (listener.eventOwner == handle) {
        // Its event must hear no more of the listener (it may be closed).
        LastErrorKeeper keepError;
        SocketEventSelect(listener.socket, nullptr, 0);
        listener.eventOwner = 0;
    }
    for (size_t i = 0; i < listener.waiting.size(); ++i) {
        if (listener.waiting[i] == handle) {
            listener.waiting.erase(listener.waiting.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

// The waiting session whose server `peer` is, or none.
SessionPin WaiterFor(const SharedBackListener& listener, const sockaddr* peer, int peerLength) {
    // The first match is enough, since ServerTaken keeps two waiters for one server off the same
    // listener.
    for (const HCLIENT handle : listener.waiting) {
        if (SessionPin pin = Waiter(listener, handle); pin && IsFromSessionsServer(*pin, peer, peerLength)) {
            return pin;
        }
    }
    return SessionPin();
}

// Accepts until nothing waits; each connection to its session.
std::optional<DWORD> TakeAll(SharedBackListener& listener, const ClientSession* asking, SharedChannelStep step) {
    // Stays empty unless the asking session's connection turns up; 0 means it has its channel,
    // which is not the same as empty.
    std::optional<DWORD> mine;
    for (;;) {
        alignas(8) unsigned char peer[kLocalSize] = {};
        int peerLength = sizeof(peer);
        const SOCKET accepted = SocketAccept(listener.socket, reinterpret_cast<sockaddr*>(peer), &peerLength);
        if (accepted == INVALID_SOCKET) {
            return mine;  // nothing more there (or one withdrawn): the others wait on
        }
        const auto* from = reinterpret_cast<const sockaddr*>(peer);
        const SessionPin pin = WaiterFor(listener, from, peerLength);
        if (!pin) {
            SocketClose(accepted);
            continue;
        }
        ClientSession& session = *pin;
        // Unlinked before the outcome is reported, so a second connection from the same server
        // finds no waiter and is closed.
        Remove(listener, session.handle);
        session.sharedListener = nullptr;
        DWORD result = 0;
        // The address already matched, so this adds the port rule: for rsh, a peer on port 1022
        // passes, while one on 40000 fails the session.
        if (IsServersBackConnection(session, from, peerLength)) {
            SetSessionStderrSocket(session, accepted);
        } else {
            SocketClose(accepted);
            NoteForeignBackConnection(session, from);
            result = ErrorId(vmErrorConnectionFailed);
        }
        if (&session == asking) {
            mine = result;
        } else {
            // The step must not close this listener, because the loop accepts on it again.
            step(pin, result);
        }
    }
}

}  // namespace

const SharedBackListener* JoinSharedBackListener(ClientSession& session) {
    const int family = session.remoteAddress.ipFamily;
    // A session that already has an event stays out, as the listener can signal only one.
    if (!session.windowless || session.pollEvent != nullptr || (family != AF_INET && family != AF_INET6)) {
        return nullptr;
    }
    ThreadListeners* const mine = g_threadListeners.Get();
    if (mine == nullptr) {
        return nullptr;
    }
    // The wildcard address of the family, any port (the search picks it).
    alignas(8) unsigned char any[kLocalSize] = {};
    // The family is the first field of both address types; the zeros after it give the wildcard
    // address and port 0.
    const auto family16 = static_cast<u_short>(family);
    std::memcpy(any, &family16, sizeof(family16));
    const int anyLength = family == AF_INET ? static_cast<int>(sizeof(sockaddr_in)) : static_cast<int>(sizeof(sockaddr_in6));
    SharedBackListener* chosen = nullptr;
    // With rsh sessions to servers A and B on one listener, a third to A skips it and gets
    // another, while one to C joins it.
    for (SharedBackListener* listener : mine->listeners) {
        if (listener->rsh == IsRsh(session) && listener->localLength == anyLength &&
            std::memcmp(listener->local, any, static_cast<size_t>(anyLength)) == 0) {
            ForgetGoneWaiters(*listener);
            if (!ServerTaken(*listener, session)) {
                chosen = listener;
                break;
            }
        }
    }
    if (chosen == nullptr) {
        chosen = OpenShared(session, any, anyLength);
        if (chosen == nullptr) {
            return nullptr;
        }
        mine->listeners.push_back(chosen);
    }
    chosen->waiting.push_back(session.handle);
    session.sharedListener = chosen;
    return chosen;
}

const char* SharedPortText(const SharedBackListener& listener) { return listener.portText; }

void WatchSharedWithSessionEvent(ClientSession& session) {
    SharedBackListener* const listener = session.sharedListener;
    // When the owning session leaves, no other event takes over by itself: that needs another call
    // here.
    if (listener != nullptr && session.pollEvent != nullptr && listener->eventOwner == 0) {
        WatchWithSessionEvent(session, listener->socket, kListenerEventMask);
        listener->eventOwner = session.handle;
    }
}

SOCKET SharedSocket(const SharedBackListener& listener) { return listener.socket; }

void LeaveSharedBackListener(ClientSession& session) {
    if (session.sharedListener != nullptr) {
        // Needs the pointer, so it is cleared afterwards; a second call then does nothing.
        Remove(*session.sharedListener, session.handle);
        session.sharedListener = nullptr;
    }
}

std::optional<DWORD> TakeSharedBackConnections(const SessionPin& asking, SharedChannelStep step) {
    if (asking->sharedListener == nullptr) {
        return std::nullopt;
    }
    return TakeAll(*asking->sharedListener, &*asking, step);
}

void TakeSharedBackConnections(SharedBackListener& listener, SharedChannelStep step) {
    TakeAll(listener, nullptr, step);
}

void CloseUnusedSharedBackListeners() {
    ThreadListeners* const mine = g_threadListeners.Peek();
    if (mine == nullptr) {
        return;
    }
    size_t kept = 0;
    for (SharedBackListener* listener : mine->listeners) {
        // Dropping dead waiters first makes an empty list mean that no live session waits.
        ForgetGoneWaiters(*listener);
        if (listener->waiting.empty()) {
            CloseListener(listener);
        } else {
            mine->listeners[kept++] = listener;
        }
    }
    mine->listeners.resize(kept);
}

void AttachSharedBackListeners() { g_threadListeners.Attach(); }

void DetachSharedBackListeners() { g_threadListeners.Detach(); }

void ReleaseThreadSharedBackListeners() {
    if (ThreadListeners* const mine = g_threadListeners.Peek()) {
        for (SharedBackListener*& listener : mine->listeners) {
            CloseListener(listener);
        }
        // The records are already freed, so the list must be emptied before the slot is released,
        // or its destructor would delete them again.
        mine->listeners.clear();
    }
    g_threadListeners.ReleaseThread();
}

}  // namespace rsh
