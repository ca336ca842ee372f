// The request/verdict exchange shared by rexec, rsh and rlogin.
#pragma once

#include "session/session_table.h"

namespace rsh {

// Sends "\0" user "\0" second name "\0" [command "\0"] on the pinned session
// and reads the one-byte verdict. Returns true on acceptance; on failure the
// last error says why. Never closes the socket or releases the session.
bool RunHandshake(const SessionPin& pin);

// The same exchange in notification mode, in two halves, so that the window
// procedure never waits for a server: StartHandshake sends the request
// (and opens the second channel's listener) and returns; FinishHandshake
// runs when the server's answer (or its close) has arrived, and by then
// finds it without waiting. The thread's answer clock bounds the time
// between them by the session's limit: FailPendingHandshake then ends it
// with the time-out.
bool StartHandshake(const SessionPin& pin);
bool FinishHandshake(const SessionPin& pin);
// Ends a pending exchange with `error` and delivers RSH_EVENT_CONNECT with it.
void FailPendingHandshake(const SessionPin& pin, DWORD error);

}  // namespace rsh
