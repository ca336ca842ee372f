// For tests that link the library's core: its internal operations on a
// session, reached by handle the way an export reaches them (find and pin
// once, then act on the held session).
#pragma once

#include "events/notify_window.h"
#include "protocol/handshake.h"
#include "session/session_table.h"

namespace rshtest {

inline int SetNotificationMode(HCLIENT handle, HWND window, UINT message) {
    rsh::SessionPin pin = rsh::SessionPin::Owned(handle);
    return pin ? rsh::SetNotificationMode(*pin, window, message) : RSH_ERROR;
}

inline int AttachNotifyWindow(HCLIENT handle, HWND window) {
    rsh::SessionPin pin = rsh::SessionPin::Owned(handle);
    return pin ? rsh::AttachNotifyWindow(*pin, window) : 0;
}

inline bool RunHandshake(HCLIENT handle) {
    rsh::SessionPin pin = rsh::SessionPin::Owned(handle);
    return pin && rsh::RunHandshake(pin);
}

// The record behind the handle (owner checked), or null with the lookup's
// error. The table's own reference keeps it alive until it is released.
inline rsh::ClientSession* RecordOf(HCLIENT handle) { return rsh::SessionPin::Owned(handle).get(); }
inline rsh::ClientSession* RecordOfAnyThread(HCLIENT handle) { return rsh::SessionPin::AnyThread(handle).get(); }
inline rsh::ClientSession* RecordOfSocket(SOCKET s) { return rsh::SessionPin::BySocket(s).get(); }

// The handle of a session of this thread bound to `window`, or INVALID_CLIENT.
inline HCLIENT SessionOnWindow(HWND window) {
    rsh::SessionPin pin = rsh::SessionPin::OnWindow(window);
    return pin ? pin.handle() : INVALID_CLIENT;
}

}  // namespace rshtest
