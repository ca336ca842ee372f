// Delivery of one event to a session's receivers (callback, then event
// window), and the freeze that holds socket notifications meanwhile.
#pragma once

#include <windows.h>

#include "session/session_table.h"

namespace rsh {

// Delivers `event` (one RSH_EVENT_* bit) with `error` (0, a bare code or a
// message id) to the held session's receivers. Returns the event window's
// answer, or 0 when no message was sent.
LRESULT DispatchEvent(const SessionPin& pin, UINT event, DWORD error);

// RshFreezeEvents for a session already looked up.
void FreezeSessionEvents(ClientSession& session, BOOL freeze);

// Keeps a socket notification of one of the session's channels that arrived
// while the session is frozen, with its error, for the thaw to post again.
void HoldNotification(Channel& channel, WORD code, WORD error);

// lParam of the event window's message: the event in the low word, the bare
// error code in the high word, sign-extended.
LPARAM EventMessageParam(UINT event, DWORD error);

}  // namespace rsh
