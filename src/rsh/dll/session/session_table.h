// The process-wide table of sessions behind client handles.
#pragma once

#include "session/client_session.h"

namespace rsh {

struct SessionTableState {
    ClientSession** sessionTable = nullptr;  // guarded by libraryLock
    DWORD sessionCapacity = 0;
    // Every slot below it is in use, so the search for the lowest free slot
    // starts here instead of at 0: allocation does not grow with the number
    // of live sessions.
    DWORD firstFree = 0;
};

extern SessionTableState g_sessions;

inline constexpr DWORD kSessionTableGrowth = 256;

// INVALID_CLIENT with vmErrorNetworkNotInitialized or vmErrorOutOfMemory.
HCLIENT AllocateSession();
// Releases the session (unbinds its window, closes its socket) unless another
// thread owns it; never changes the caller's last error.
void ReleaseSession(HCLIENT handle);

// Lookups set vmErrorInvalidHandle / vmErrorNotHandleOwner on failure and
// leave the last error alone on success.
ClientSession* LookupSession(HCLIENT handle);
ClientSession* LookupSessionAnyThread(HCLIENT handle);
ClientSession* LookupSessionBySocket(SOCKET socket);
HCLIENT LookupSessionByWindow(HWND window);

// A session held across anything that can wait, run application code or
// re-enter the library. While the pin lives the record and its socket stay
// valid even if another thread releases the session; released() and
// StillUsable() tell whether the caller may go on using it.
class SessionPin {
public:
    SessionPin() = default;
    // LookupSession: owner check; an empty pin with the lookup's error.
    static SessionPin Owned(HCLIENT handle);
    // LookupSessionAnyThread: no owner check.
    static SessionPin AnyThread(HCLIENT handle);
    // LookupSessionBySocket: owner check on the session that owns `socket`.
    static SessionPin BySocket(SOCKET socket);

    SessionPin(SessionPin&& other) noexcept : session_(other.session_) { other.session_ = nullptr; }
    SessionPin& operator=(SessionPin&& other) noexcept;
    SessionPin(const SessionPin&) = delete;
    SessionPin& operator=(const SessionPin&) = delete;
    ~SessionPin() { Reset(); }

    explicit operator bool() const { return session_ != nullptr; }
    ClientSession* operator->() const { return session_; }
    ClientSession& operator*() const { return *session_; }
    ClientSession* get() const { return session_; }
    HCLIENT handle() const { return session_->handle; }

    // Another thread released the session since it was pinned.
    bool released() const { return session_->released.load() != 0; }
    // False, with vmErrorInvalidHandle or vmErrorNotHandleOwner set, when the
    // session was released or the calling thread may no longer use it.
    bool StillUsable() const;

    void Reset();

private:
    explicit SessionPin(ClientSession* session) : session_(session) {}
    // Keeps an already pinned session only when the caller may use it.
    static SessionPin OwnerOnly(ClientSession* pinned);
    ClientSession* session_ = nullptr;
};

// Assigns (or clears, with INVALID_SOCKET) a session's socket and keeps the
// socket index that LookupSessionBySocket uses.
void SetSessionSocket(ClientSession& session, SOCKET s);

// Tear-down by the last RshUninitialize (under the library lock): every
// session is taken over by the calling thread and released, then the table
// is freed.
void ReleaseAllSessions();
// Process detach forgets the table without freeing it.
void ForgetSessionTable();

}  // namespace rsh
