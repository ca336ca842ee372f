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
// thread owns it or it was released already; never changes the caller's last
// error. A session in notification mode keeps its socket open until the
// notifications already queued for its window have passed (see
// events/release_drain.h), so none of them can reach a later session that
// gets the same socket value.
void ReleaseSession(ClientSession& session);
// The same for the session in the handle's slot.
void ReleaseSession(HCLIENT handle);

// A session held across anything that can wait, run application code or
// re-enter the library. While the pin lives the record and its socket stay
// valid even if another thread releases the session; released() and
// StillUsable() tell whether the caller may go on using it.
class SessionPin {
public:
    SessionPin() = default;
    // Every lookup happens under the library lock together with the pin.
    // Failures leave an empty pin with vmErrorInvalidHandle (no such
    // session) or vmErrorNotHandleOwner (another thread's); success leaves
    // the last error alone.
    // The session behind the handle, owner checked.
    static SessionPin Owned(HCLIENT handle);
    // The session behind the handle, whichever thread owns it.
    static SessionPin AnyThread(HCLIENT handle);
    // The session that owns `socket`, owner checked.
    static SessionPin BySocket(SOCKET socket);
    // A session of the calling thread bound to `window`; empty, with the last
    // error untouched, when there is none.
    static SessionPin OnWindow(HWND window);
    // One more pin on a session already pinned.
    static SessionPin Another(const ClientSession& session);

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
// socket index that SessionPin::BySocket uses.
void SetSessionSocket(ClientSession& session, SOCKET s);
// The same for the second channel's socket: notifications for it find the
// session by its value too.
void SetSessionStderrSocket(ClientSession& session, SOCKET s);
// The same for the listener that waits for the second channel in
// notification mode: its FD_ACCEPT finds the session by its value.
void SetSessionAnswerListener(ClientSession& session, SOCKET s);

// Tear-down by the last RshUninitialize (under the library lock): every
// session is taken over by the calling thread and released, then the table
// is freed.
void ReleaseAllSessions();
// Process detach forgets the table without freeing it.
void ForgetSessionTable();

// Session records that still exist: in the table, pinned by a call in flight,
// or waiting for their window's queue to drain. Under the library lock.
LONG LiveSessionRecords();
// Runs `cleanup` once the last record is gone (at once when none is left):
// the socket library must outlive every socket value a record may still
// close. Under the library lock.
void WhenNoSessionRecords(void (*cleanup)());
// Gives up a reference taken with SessionPin or kept by a release drain.
void UnpinSession(ClientSession* session);

}  // namespace rsh
