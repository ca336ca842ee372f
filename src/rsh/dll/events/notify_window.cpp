#include "events/notify_window.h"

#include "events/read_notification.h"
#include "events/subclass_table.h"
#include "frame/last_error.h"
#include "net/socket_ops.h"
#include "session/session_table.h"

namespace rsh {
namespace {

constexpr long kNotifyEvents = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;  // 51

}  // namespace

long NotificationEvents(const ClientSession& session) {
    return TakesUrgentData(session) ? kNotifyEvents | FD_OOB : kNotifyEvents;
}

int AttachNotifyWindow(ClientSession& session, HWND window) {
    WNDPROC previous = nullptr;
    if (window != nullptr) {
        if (!IsWindow(window)) {
            SetLastErrorId(ErrorId(vmErrorInvalidParameter));
            return 0;
        }
        if (GetWindowThreadProcessId(window, nullptr) != session.ownerThreadId) {
            SetLastErrorId(ErrorId(vmErrorNotHandleOwner));
            return 0;
        }
        // The new binding is made before the old one is dropped: when it
        // cannot be made, the session keeps its old binding and its mode.
        // Rebinding to the same window counts it up and down again, so the
        // window stays subclassed once.
        if (!ReferenceSubclass(window, NotifyWindowProc, &previous)) {
            SetLastErrorId(ErrorId(vmErrorOutOfMemory));
            return 0;
        }
    }
    if (session.notifyWindow != nullptr && session.prevWindowProc != nullptr) {
        UnreferenceSubclass(session.notifyWindow);
    }
    session.prevWindowProc = previous;
    session.notifyWindow = window;
    return 1;
}

int SetNotificationMode(ClientSession& session, HWND window, UINT message) {
    if (session.inEventHandler != 0) {
        SetLastErrorId(ErrorId(vmErrorOperationInProgress));
        return RSH_ERROR;
    }
    // Refused before binding, so that a failed call leaves no window
    // subclassed.
    if (window != nullptr && message < WM_USER) {
        SetLastErrorId(ErrorId(vmErrorInvalidParameter));
        return RSH_ERROR;
    }
    HWND oldWindow = session.notifyWindow;
    if (AttachNotifyWindow(session, window) == 0) {
        return RSH_ERROR;
    }
    if (window != nullptr) {
        session.notifyMessage = message;
        // Also makes the socket non-blocking.
        SocketAsyncSelect(session.command.socket, window, message, NotificationEvents(session));
        if (session.second.socket != INVALID_SOCKET) {
            SocketAsyncSelect(session.second.socket, window, message, kStderrNotifyEvents);
        }
        // Bytes a failed search kept are no longer in the socket, so the
        // socket library will not announce them.
        if (!session.kept.empty()) {
            PostReadNotification(window, message, session.command.socket);
        }
        return 0;
    }
    if (oldWindow != nullptr) {
        SocketAsyncSelect(session.command.socket, oldWindow, 0, 0);
        // Stays non-blocking, as the stream calls expect.
        if (session.second.socket != INVALID_SOCKET) {
            SocketAsyncSelect(session.second.socket, oldWindow, 0, 0);
        }
    }
    // Blocking mode keeps the socket non-blocking: every transfer waits for
    // readiness first, and a send then takes only what fits instead of
    // blocking past the session's time limit until the peer reads.
    u_long nonBlocking = 1;
    SocketIoctl(session.command.socket, FIONBIO, &nonBlocking);
    return 0;
}

void RestoreAllWindows() { RestoreAllSubclasses(); }

}  // namespace rsh
