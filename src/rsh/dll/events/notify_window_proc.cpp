// The window procedure of every notification window.
#include "events/event_dispatch.h"
#include "events/notify_window.h"
#include "events/release_drain.h"
#include "events/subclass_table.h"
#include "frame/last_error.h"
#include "protocol/handshake.h"
#include "session/session_table.h"
#include "events/read_notification.h"
#include "stream/urgent_data.h"

namespace rsh {
namespace {

// Socket error codes count only above this value.
constexpr WORD kLowestSocketError = 10000;

// The session of this thread whose socket the notification names, when the
// message is that session's notification message. Any other message to the
// window leaves the last error alone: it may be the application's own event
// message, whose handler reads the event's error from it.
SessionPin NotifiedSession(UINT message, WPARAM wParam) {
    LastErrorKeeper keepError;
    SessionPin pin = SessionPin::BySocket(static_cast<SOCKET>(wParam));
    if (pin && pin->notifyMessage != message) {
        return SessionPin();
    }
    return pin;
}

// FD_CONNECT: the end of a pending connection attempt. A connection that
// failed is reported with its own error; the request is sent only over one
// that was made.
void CompleteConnection(SessionPin& pin, DWORD error) {
    if (pin->authenticated != 0 || pin->answerPending) {
        return;
    }
    // The exchange is an operation of its own: a cancel request left from
    // before it does not end it (its waits note the requests already made).
    if (error == 0) {
        if (StartHandshake(pin)) {
            return;  // the server's answer completes it (CompleteAnswer)
        }
        error = RshGetLastError();
    }
    if (pin.released()) {
        return;
    }
    DispatchEvent(pin, RSH_EVENT_CONNECT, error);
}

// The server's answer to the request arrived (or the connection ended): the
// rest of the exchange finds it without waiting, and the connect event
// reports the outcome. Sessions of many servers thus exchange side by side
// on one thread, and a silent server holds up none of the others.
void CompleteAnswer(SessionPin& pin, DWORD socketError) {
    DWORD error = socketError;
    if (!FinishHandshake(pin) && error == 0) {
        error = RshGetLastError();
    }
    if (pin.released()) {
        return;
    }
    if (error == 0) {
        pin->connected = 1;
        pin->status = RSH_STATUS_IDLE;
    } else {
        SetLastErrorId(error);
    }
    DispatchEvent(pin, RSH_EVENT_CONNECT, error);
}

// The second channel has data, or the server closed it: one event for both,
// as the application answers either by reading it.
void HandleStderrNotification(SessionPin& pin, WORD code, WORD socketError) {
    if (code != FD_READ && code != FD_CLOSE) {
        return;
    }
    if (pin->eventsFrozen != 0) {
        HoldNotification(pin->second, code, socketError);
        return;
    }
    DWORD error = 0;
    if (socketError > kLowestSocketError) {
        error = ErrorId(socketError);
        SetLastErrorId(error);
    }
    DispatchEvent(pin, RSH_EVENT_STDERR, error);
}

// FD_OOB on a session that takes urgent data: the library's own business,
// never an application event. The output read ahead to the mark is no
// longer in the socket, so its read notification is posted here.
void HandleUrgentData(ClientSession& session) {
    ServiceUrgentData(session);
    if (!session.kept.empty() && session.notifyWindow != nullptr) {
        PostReadNotification(session.notifyWindow, session.notifyMessage, session.command.socket);
    }
}

void HandleNotification(SessionPin& pin, SOCKET s, LPARAM lParam) {
    const WORD code = LOWORD(lParam);
    const WORD socketError = HIWORD(lParam);
    if (s != pin->command.socket) {
        HandleStderrNotification(pin, code, socketError);
        return;
    }
    // Urgent data is acted on even while events are frozen: it carries no
    // event, and a size request should not wait for the application.
    if (code == FD_OOB && TakesUrgentData(*pin)) {
        // Before the server's verdict is in, a flush would drop the verdict
        // byte with the output in front of its mark: the urgent byte waits
        // for the first read after the exchange, which looks for it.
        if (pin->authenticated != 0) {
            HandleUrgentData(*pin);
        }
        return;
    }
    if (code == FD_WRITE && TakesUrgentData(*pin) && ControlPending(*pin)) {
        SendDueControl(*pin);
    }
    if (pin->eventsFrozen != 0) {
        HoldNotification(pin->command, code, socketError);
        return;
    }
    DWORD error = 0;
    if (socketError > kLowestSocketError) {
        error = ErrorId(socketError);
        SetLastErrorId(error);
    }
    if (pin->answerPending) {
        // Until the answer is read the session is still connecting: the
        // write notification of the connect is posted again once it is in
        // (as is an urgent one, for a session that takes urgent data).
        if (code == FD_READ || code == FD_CLOSE) {
            CompleteAnswer(pin, error);
        }
        return;
    }
    switch (code) {
        case FD_READ:
            DispatchEvent(pin, RSH_EVENT_READ, error);
            break;
        case FD_WRITE:
            DispatchEvent(pin, RSH_EVENT_WRITE, error);
            break;
        case FD_CLOSE:
            DispatchEvent(pin, RSH_EVENT_DISCONNECT, error);
            break;
        case FD_CONNECT:
            CompleteConnection(pin, error);
            break;
        default:
            break;  // FD_OOB, FD_ACCEPT: no event
    }
}

// WM_NCDESTROY: every session of this thread bound to the dying window is
// unbound, and the releases still draining its queue end; the last unbinding
// puts the window's own procedure back before the message reaches it (or,
// under an application's later subclass, leaves a pass-through, which goes
// with the window).
void UnbindThreadSessions(HWND window) {
    EndReleaseDrains(window);
    for (;;) {
        SessionPin pin = SessionPin::OnWindow(window);
        if (!pin || AttachNotifyWindow(*pin, nullptr) == 0) {
            break;
        }
    }
    ForgetIdleSubclass(window);
}

}  // namespace

LRESULT CALLBACK NotifyWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const WNDPROC previous = SubclassPreviousProc(window);
    if (previous == nullptr) {
        // Another thread restored the window (its last session was released
        // there, or the library shut down) while this message was on its way:
        // the window's procedure is its own again.
        const auto current = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window, GWLP_WNDPROC));
        if (current != nullptr && current != NotifyWindowProc) {
            return CallWindowProcA(current, window, message, wParam, lParam);
        }
        return 0;
    }
    if (message >= WM_USER) {
        if (EndReleaseDrain(window, message, wParam, lParam)) {
            return 0;  // the library's own marker: the window never sees it
        }
        if (SessionPin pin = NotifiedSession(message, wParam)) {
            HandleNotification(pin, static_cast<SOCKET>(wParam), lParam);
        }
    } else if (message == WM_NCDESTROY) {
        UnbindThreadSessions(window);
    }
    return CallWindowProcA(previous, window, message, wParam, lParam);
}

}  // namespace rsh
