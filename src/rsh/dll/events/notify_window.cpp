#include "events/notify_window.h"

#include "frame/last_error.h"
#include "net/socket_ops.h"
#include "session/session_table.h"

namespace rsh {

// Window notifications are not available yet: sessions are only ever bound
// to no window, so there is no subclass to release or restore.
int AttachNotifyWindow(HCLIENT handle, HWND window) {
    ClientSession* session = LookupSession(handle);
    if (session == nullptr) {
        return 0;
    }
    if (window != nullptr) {
        SetLibraryError(vmErrorInvalidParameter);
        return 0;
    }
    session->notifyWindow = nullptr;
    return 1;
}

int SetNotificationMode(HCLIENT handle, HWND window, UINT message) {
    ClientSession* session = LookupSession(handle);
    if (session == nullptr) {
        return RSH_ERROR;
    }
    if (session->inEventHandler != 0) {
        SetLibraryError(vmErrorOperationInProgress);
        return RSH_ERROR;
    }
    HWND oldWindow = session->notifyWindow;
    if (AttachNotifyWindow(handle, window) == 0) {
        return RSH_ERROR;
    }
    (void)message;
    if (oldWindow != nullptr) {
        SocketAsyncSelect(session->socket, oldWindow, 0, 0);
    }
    // Blocking mode keeps the socket non-blocking: every transfer waits for
    // readiness first, and a send then takes only what fits instead of
    // blocking past the session's time limit until the peer reads.
    u_long nonBlocking = 1;
    SocketIoctl(session->socket, FIONBIO, &nonBlocking);
    return 0;
}

void RestoreAllWindows() {}

}  // namespace rsh
