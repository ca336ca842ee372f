// Stand-in for the session pins until they land in the session table.
#pragma once

#include "frame/library_state.h"
#include "session/session_table.h"

namespace rsh {

// Pairs a session pointer with the handle it was looked up by. Copies share the bare pointer, and
// the destructor gives nothing back.
class SessionPin {
public:
    SessionPin() = default;
    static SessionPin Owned(HCLIENT handle) {
        SessionPin pin;
        pin.session_ = LookupSession(handle);
        pin.handle_ = handle;
        return pin;
    }
    explicit operator bool() const { return session_ != nullptr; }
    ClientSession* operator->() const { return session_; }
    ClientSession& operator*() const { return *session_; }
    ClientSession* get() const { return session_; }
    HCLIENT handle() const { return handle_; }
    // Compares the pointer with what the handle's slot holds now, so a slot emptied or given to
    // another session counts as released. The slot is unsigned: with a base of 100, handle 99
    // wraps to 4294967295 and fails the range check.
    bool released() const {
        LibraryLockGuard lock;
        const DWORD slot = static_cast<DWORD>(handle_) - g_frame.handleBase;
        return slot >= g_sessions.sessionCapacity || g_sessions.sessionTable[slot] != session_;
    }

private:
    ClientSession* session_ = nullptr;
    HCLIENT handle_ = INVALID_CLIENT;
};

inline SessionPin PinSessionBySocket(SOCKET s) {
    ClientSession* session = LookupSessionBySocket(s);
    return session != nullptr ? SessionPin::Owned(session->handle) : SessionPin();
}

}  // namespace rsh
