#include "session/session_table.h"

#include <new>

#include "events/notify_window.h"
#include "frame/last_error.h"
#include "frame/library_state.h"
#include "net/socket_ops.h"

namespace rsh {

SessionTableState g_sessions;

namespace {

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
        SetLibraryError(vmErrorInvalidHandle);
        return nullptr;
    }
    if (!MayUse(*session)) {
        SetLibraryError(vmErrorNotHandleOwner);
        return nullptr;
    }
    return session;
}

ClientSession* NewSession() {
    void* memory = LocalAlloc(LPTR, sizeof(ClientSession));
    return memory != nullptr ? new (memory) ClientSession{} : nullptr;
}

void DestroySession(ClientSession* session) {
    SecureZeroMemory(session->secondName, sizeof(session->secondName));
    session->~ClientSession();
    LocalFree(session);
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
        SetLibraryError(vmErrorNetworkNotInitialized);
        return INVALID_CLIENT;
    }
    DWORD slot = 0;
    while (slot < g_sessions.sessionCapacity && g_sessions.sessionTable[slot] != nullptr) {
        ++slot;
    }
    if (slot == g_sessions.sessionCapacity && !GrowTable()) {
        SetLibraryError(vmErrorOutOfMemory);
        return INVALID_CLIENT;
    }
    ClientSession* session = NewSession();
    if (session == nullptr) {
        SetLibraryError(vmErrorOutOfMemory);
        return INVALID_CLIENT;
    }
    session->handle = static_cast<DWORD>(g_frame.handleBase + slot);
    session->slot = slot;
    session->ownerThreadId = GetCurrentThreadId();
    g_sessions.sessionTable[slot] = session;
    return session->handle;
}

void ReleaseSession(HCLIENT handle) {
    const DWORD slot = SlotOf(handle);
    LastErrorKeeper keepError;
    LibraryLockGuard lock;
    ClientSession* session = SessionInSlot(slot);
    if (session == nullptr || !MayUse(*session)) {
        return;
    }
    AttachNotifyWindow(handle, nullptr);
    if (session->socket != INVALID_SOCKET) {
        SocketClose(session->socket);
    }
    g_sessions.sessionTable[slot] = nullptr;
    DestroySession(session);
}

ClientSession* LookupSession(HCLIENT handle) {
    ClientSession* session;
    {
        LibraryLockGuard lock;
        session = SessionInSlot(SlotOf(handle));
    }
    return CheckOwner(session);
}

ClientSession* LookupSessionAnyThread(HCLIENT handle) {
    ClientSession* session;
    {
        LibraryLockGuard lock;
        session = SessionInSlot(SlotOf(handle));
    }
    if (session == nullptr) {
        SetLibraryError(vmErrorInvalidHandle);
    }
    return session;
}

ClientSession* LookupSessionBySocket(SOCKET socket) {
    ClientSession* found = nullptr;
    {
        LibraryLockGuard lock;
        for (DWORD i = 0; i < g_sessions.sessionCapacity && found == nullptr; ++i) {
            ClientSession* session = g_sessions.sessionTable[i];
            if (session != nullptr && session->socket == socket) {
                found = session;
            }
        }
    }
    return CheckOwner(found);
}

HCLIENT LookupSessionByWindow(HWND window) {
    LibraryLockGuard lock;
    const DWORD thread = GetCurrentThreadId();
    for (DWORD i = 0; i < g_sessions.sessionCapacity; ++i) {
        ClientSession* session = g_sessions.sessionTable[i];
        if (session != nullptr && session->notifyWindow == window && session->ownerThreadId == thread) {
            return session->handle;
        }
    }
    return INVALID_CLIENT;
}

void ReleaseAllSessions() {
    LibraryLockGuard lock;
    // Re-read the capacity after every release: a release may run user code
    // (window procedures) but never shrinks the table.
    for (DWORD i = 0; i < g_sessions.sessionCapacity; ++i) {
        ClientSession* session = g_sessions.sessionTable[i];
        if (session != nullptr) {
            session->ownerThreadId = GetCurrentThreadId();
            ReleaseSession(session->handle);
        }
    }
    LocalFree(g_sessions.sessionTable);
    g_sessions.sessionTable = nullptr;
    g_sessions.sessionCapacity = 0;
}

void ForgetSessionTable() {
    g_sessions.sessionTable = nullptr;
    g_sessions.sessionCapacity = 0;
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
    SetLibraryError(vmErrorInvalidHandle);
    return static_cast<DWORD>(-1);
}
