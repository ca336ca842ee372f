// Blocking mode and notification mode of a session. A session is in
// notification mode exactly while its notifyWindow is set.
#pragma once

#include <windows.h>

#include "session/client_session.h"
#include "vmrshv11.h"

namespace rsh {

// Internal message the socket library posts for a session's socket.
inline constexpr UINT kNotifyMessage = 9215;

// The socket notifications a session's window asks for: read, write,
// connect and close, and urgent data for sessions that take it.
long NotificationEvents(const ClientSession& session);

// The second channel is read (standard error) and written only one signal
// byte at a time, which always fits: no write notifications for it.
inline constexpr long kStderrNotifyEvents = FD_READ | FD_CLOSE;

// Binds the held session to `window`, or unbinds it when `window` is null.
// Returns 1, or 0 with the last error set.
int AttachNotifyWindow(ClientSession& session, HWND window);

// Enters notification mode on `window` with `message`, or leaves it (window
// null) for blocking mode, whose socket stays non-blocking: the stream calls
// wait for readiness themselves. 0 or RSH_ERROR.
int SetNotificationMode(ClientSession& session, HWND window, UINT message);

// Puts every subclassed window's own procedure back (last RshUninitialize).
void RestoreAllWindows();

// The procedure installed on every notification window: turns the socket
// notifications of the thread's sessions into events, completes pending
// connections, unbinds the sessions when the window is destroyed, and passes
// every message on to the window's own procedure.
LRESULT CALLBACK NotifyWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace rsh
