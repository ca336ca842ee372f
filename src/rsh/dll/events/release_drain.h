// The notifications a released session leaves behind in its window's queue.
//
// The socket library posts notifications by socket value. When a session in
// notification mode is released, some may still be queued; if its socket were
// closed at once, the system could hand the same value to the next session
// on that window (a reconnect), and the old FD_CLOSE would then read as that
// session's disconnect. So a release in notification mode stops the socket's
// notifications, posts a marker behind those already queued and keeps the
// socket open, and the window binding with it, until the marker has come
// through the window procedure: by then nothing of the old socket is left in
// the queue, and the leftovers found no session on their way.
#pragma once

#include <windows.h>

#include "session/client_session.h"

namespace rsh {

// Under the library lock, from the release of a session that is out of the
// table. True when a drain took over the session's window binding and the
// table's reference on it; false when there is nothing to drain (blocking
// mode, no socket, shutdown in progress) or the marker could not be posted,
// and the caller unbinds and lets go at once.
bool StartReleaseDrain(ClientSession& session);

// In the window procedure: true when the message is the marker of a drain of
// this window, which it then ends (the socket closes with the last reference).
bool EndReleaseDrain(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Ends every drain of `window` (it is being destroyed: its queue will never
// be read), or of every window when `window` is null (last RshUninitialize;
// the windows are restored there, so the bindings are only forgotten).
void EndReleaseDrains(HWND window);

}  // namespace rsh
