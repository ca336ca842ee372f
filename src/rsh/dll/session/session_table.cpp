#include "session/session_table.h"

#include <new>

#include "events/notify_window.h"
#include "events/release_drain.h"
#include "frame/last_error.h"
#include "frame/library_state.h"
#include "net/socket_ops.h"
#include "session/socket_index.h"

namespace rsh {

SessionTableState g_sessions;

namespace {

// Guarded by libraryLock.
LONG g_liveRecords = 0;
// Socket library cleanups put off until the last record is gone.
LONG g_deferredCleanups = 0;
void (*g_deferredCleanup)() = nullptr;

// Only the low 32 bits of a handle name its slot.
DWORD SlotOf(HCLIENT handle) { return static_cast<DWORD>(handle) - g_frame.handleBase; }

ClientSession* SessionInSlot(DWORD slot) {
    return slot < g_sessions.sessionCapacity ? g_sessions.sessionTable[slot] : nullptr;
}

bool MayUse(const ClientSession& session) {
    return (session.options & RSH_OPTION_FREETHREAD) != 0 || session.ownerThreadId == GetCurrentThreadId();
}

ClientSession* CheckOwner(ClientSession* session) {
    if (session == nullptr) {
        SetLastErrorId(ErrorId(vmErrorInvalidHandle));
        return nullptr;
    }
    if (!MayUse(*session)) {
        SetLastErrorId(ErrorId(vmErrorNotHandleOwner));
        return nullptr;
    }
    return session;
}

// Under libraryLock.
ClientSession* NewSession() {
    void* memory = LocalAlloc(LPTR, sizeof(ClientSession));
    if (memory == nullptr) {
        return nullptr;
    }
    ++g_liveRecords;
    return new (memory) ClientSession{};
}

// Runs with the last reference: the socket closes only now, so its value
// cannot come back for another session while a call still uses it. The last
// record also runs the socket library cleanup that a shutdown put off while
// records were still held, so no socket value is closed after it.
void DestroySession(ClientSession* session) {
    // A session's own sockets never listen; the answer's listener does.
    // The second channel carries only signal bytes to the server: once the
    // server has ended it, it is reset rather than closed in order, so that
    // the server's end does not wait out TIME_WAIT holding the reserved port
    // it connected back from (the server's rresvport takes none that is).
    if (session->command.socket != INVALID_SOCKET) {
        LastErrorKeeper keepError;
        SocketClose(session->command.socket, session->command.sendShut ? SendSide::kShut : SendSide::kOpen);
    }
    if (session->second.socket != INVALID_SOCKET) {
        LastErrorKeeper keepError;
        SocketClose(session->second.socket, session->second.ended ? SendSide::kFinished : SendSide::kOpen);
    }
    if (session->answerListener != INVALID_SOCKET) {
        LastErrorKeeper keepError;
        SocketClose(session->answerListener, SendSide::kShut);
    }
    SecureZeroMemory(session->secondName, sizeof(session->secondName));
    session->~ClientSession();
    LocalFree(session);
    LibraryLockGuard lock;
    if (--g_liveRecords == 0) {
        for (; g_deferredCleanups > 0; --g_deferredCleanups) {
            LastErrorKeeper keepError;
            g_deferredCleanup();
        }
    }
}

// Under libraryLock, while the session is still in the table.
ClientSession* Pin(ClientSession* session) {
    if (session != nullptr) {
        session->refs.fetch_add(1);
    }
    return session;
}

}  // namespace

void UnpinSession(ClientSession* session) {
    if (session->refs.fetch_sub(1) == 1) {
        DestroySession(session);
    }
}

namespace {

// Under libraryLock. Sessions sharing one socket value exist only with test
// doubles; the lowest slot among them answers a lookup by socket.
ClientSession* LowestSessionWithSocket(SOCKET s, const ClientSession* except) {
    for (DWORD i = 0; i < g_sessions.sessionCapacity; ++i) {
        ClientSession* session = g_sessions.sessionTable[i];
        if (session != nullptr && session != except && (session->command.socket == s || session->second.socket == s)) {
            return session;
        }
    }
    return nullptr;
}

ClientSession* FindBySocket(SOCKET s) {
    if (s == INVALID_SOCKET || !SocketIndexComplete()) {
        return LowestSessionWithSocket(s, nullptr);
    }
    return FindIndexedSocket(s);
}

void UnindexSessionSocket(ClientSession& session) {
    if (session.command.socket == INVALID_SOCKET) {
        return;
    }
    ClientSession* other =
        IndexedSocketUsers(session.command.socket) > 1 ? LowestSessionWithSocket(session.command.socket, &session) : nullptr;
    UnindexSocket(session.command.socket, &session, other);
}

void UnindexStderrSocket(ClientSession& session) {
    if (session.second.socket != INVALID_SOCKET) {
        UnindexSocket(session.second.socket, &session, nullptr);
    }
}

bool GrowTable() {
    const DWORD capacity = g_sessions.sessionCapacity + kSessionTableGrowth;
    auto* grown = static_cast<ClientSession**>(LocalAlloc(LPTR, capacity * sizeof(ClientSession*)));
    if (grown == nullptr) {
        return false;
    }
    if (g_sessions.sessionTable != nullptr) {
        CopyMemory(grown, g_sessions.sessionTable, g_sessions.sessionCapacity * sizeof(ClientSession*));
        LocalFree(g_sessions.sessionTable);
    }
    g_sessions.sessionTable = grown;
    g_sessions.sessionCapacity = capacity;
    return true;
}

}  // namespace

HCLIENT AllocateSession() {
    LibraryLockGuard lock;
    if (g_frame.initCount == 0) {
        SetLastErrorId(ErrorId(vmErrorNetworkNotInitialized));
        return INVALID_CLIENT;
    }
    DWORD slot = g_sessions.firstFree;
    while (slot < g_sessions.sessionCapacity && g_sessions.sessionTable[slot] != nullptr) {
        ++slot;
    }
    if (slot == g_sessions.sessionCapacity && !GrowTable()) {
        SetLastErrorId(ErrorId(vmErrorOutOfMemory));
        return INVALID_CLIENT;
    }
    ClientSession* session = NewSession();
    if (session == nullptr) {
        SetLastErrorId(ErrorId(vmErrorOutOfMemory));
        return INVALID_CLIENT;
    }
    session->handle = static_cast<DWORD>(g_frame.handleBase + slot);
    session->slot = slot;
    session->ownerThreadId = GetCurrentThreadId();
    g_sessions.sessionTable[slot] = session;
    g_sessions.firstFree = slot + 1;
    return session->handle;
}

void ReleaseSession(ClientSession& session) {
    LastErrorKeeper keepError;
    LibraryLockGuard lock;
    const DWORD slot = session.slot;
    if (SessionInSlot(slot) != &session || !MayUse(session)) {
        return;
    }
    UnindexSessionSocket(session);
    UnindexStderrSocket(session);
    g_sessions.sessionTable[slot] = nullptr;
    if (slot < g_sessions.firstFree) {
        g_sessions.firstFree = slot;
    }
    session.released = 1;
    // The drain takes over the window binding and the table's reference;
    // otherwise both go now. A call still in flight keeps the record.
    if (!StartReleaseDrain(session)) {
        AttachNotifyWindow(session, nullptr);
        UnpinSession(&session);
    }
}

void ReleaseSession(HCLIENT handle) {
    LastErrorKeeper keepError;
    SessionPin pin = SessionPin::AnyThread(handle);
    if (pin) {
        ReleaseSession(*pin);
    }
}

LONG LiveSessionRecords() { return g_liveRecords; }

void WhenNoSessionRecords(void (*cleanup)()) {
    if (g_liveRecords == 0) {
        cleanup();
        return;
    }
    g_deferredCleanup = cleanup;
    ++g_deferredCleanups;
}

void SetSessionSocket(ClientSession& session, SOCKET s) {
    LibraryLockGuard lock;
    const bool inTable = session.released.load() == 0;
    if (inTable) {
        UnindexSessionSocket(session);
    }
    session.command.socket = s;
    if (inTable && s != INVALID_SOCKET) {
        IndexSocket(s, &session);
    }
}

void SetSessionStderrSocket(ClientSession& session, SOCKET s) {
    LibraryLockGuard lock;
    const bool inTable = session.released.load() == 0;
    if (inTable) {
        UnindexStderrSocket(session);
    }
    session.second.socket = s;
    if (inTable && s != INVALID_SOCKET) {
        IndexSocket(s, &session);
    }
}

namespace {

// The lookup and the pin happen under one hold of the library lock, so a
// release on another thread can never free what was found before it is
// pinned.
template <typename Find>
ClientSession* FindAndPin(Find find) {
    LibraryLockGuard lock;
    return Pin(find());
}

}  // namespace

SessionPin SessionPin::OwnerOnly(ClientSession* pinned) {
    SessionPin pin(pinned);
    if (CheckOwner(pinned) == nullptr) {
        pin.Reset();
    }
    return pin;
}

SessionPin SessionPin::Owned(HCLIENT handle) {
    return OwnerOnly(FindAndPin([handle] { return SessionInSlot(SlotOf(handle)); }));
}

SessionPin SessionPin::AnyThread(HCLIENT handle) {
    ClientSession* session = FindAndPin([handle] { return SessionInSlot(SlotOf(handle)); });
    if (session == nullptr) {
        SetLastErrorId(ErrorId(vmErrorInvalidHandle));
    }
    return SessionPin(session);
}

SessionPin SessionPin::BySocket(SOCKET socket) {
    return OwnerOnly(FindAndPin([socket] { return FindBySocket(socket); }));
}

SessionPin SessionPin::OnWindow(HWND window) {
    const DWORD thread = GetCurrentThreadId();
    return SessionPin(FindAndPin([window, thread]() -> ClientSession* {
        for (DWORD i = 0; i < g_sessions.sessionCapacity; ++i) {
            ClientSession* session = g_sessions.sessionTable[i];
            if (session != nullptr && session->notifyWindow == window && session->ownerThreadId == thread) {
                return session;
            }
        }
        return nullptr;
    }));
}

SessionPin SessionPin::Another(const ClientSession& session) {
    auto* record = const_cast<ClientSession*>(&session);
    record->refs.fetch_add(1);
    return SessionPin(record);
}

SessionPin& SessionPin::operator=(SessionPin&& other) noexcept {
    if (this != &other) {
        Reset();
        session_ = other.session_;
        other.session_ = nullptr;
    }
    return *this;
}

void SessionPin::Reset() {
    if (session_ != nullptr) {
        UnpinSession(session_);
        session_ = nullptr;
    }
}

bool SessionPin::StillUsable() const {
    if (released()) {
        SetLastErrorId(ErrorId(vmErrorInvalidHandle));
        return false;
    }
    if (!MayUse(*session_)) {
        SetLastErrorId(ErrorId(vmErrorNotHandleOwner));
        return false;
    }
    return true;
}

void ReleaseAllSessions() {
    LibraryLockGuard lock;
    // Re-read the capacity after every release: a release may run user code
    // (window procedures) but never shrinks the table.
    for (DWORD i = 0; i < g_sessions.sessionCapacity; ++i) {
        ClientSession* session = g_sessions.sessionTable[i];
        if (session != nullptr) {
            session->ownerThreadId = GetCurrentThreadId();
            ReleaseSession(*session);
        }
    }
    LocalFree(g_sessions.sessionTable);
    g_sessions.sessionTable = nullptr;
    g_sessions.sessionCapacity = 0;
    g_sessions.firstFree = 0;
    FreeSocketIndex();
}

void ForgetSessionTable() {
    g_sessions.sessionTable = nullptr;
    g_sessions.sessionCapacity = 0;
    g_sessions.firstFree = 0;
    ForgetSocketIndex();
}

}  // namespace rsh

extern "C" DWORD RSHAPI RshAttachThread(HCLIENT hClient, DWORD dwThreadId) {
    using namespace rsh;
    const DWORD slot = SlotOf(hClient);
    if (dwThreadId == 0) {
        dwThreadId = GetCurrentThreadId();
    }
    {
        LibraryLockGuard lock;
        if (ClientSession* session = SessionInSlot(slot)) {
            const DWORD previous = session->ownerThreadId;
            session->ownerThreadId = dwThreadId;
            return previous;
        }
    }
    SetLastErrorId(ErrorId(vmErrorInvalidHandle));
    return static_cast<DWORD>(-1);
}
