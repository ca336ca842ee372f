// The request/verdict exchange shared by rexec, rsh and rlogin.
#pragma once

#include "session/session_table.h"

namespace rsh {

// Sends "\0" user "\0" second name "\0" [command "\0"] on the pinned session
// and reads the one-byte verdict. Returns true on acceptance; on failure the
// last error says why. Never closes the socket or releases the session.
bool RunHandshake(const SessionPin& pin);

// The same exchange in notification mode, in steps that each run from the
// window procedure when the socket library has announced what they need, so
// that nothing there waits for a server: StartHandshake sends the request
// (and opens the second channel's listener) when the connection is made;
// AnswerArrived reads the verdict when it (or the end) has arrived;
// BackConnectionArrived takes the server's connection back on the
// listener's FD_ACCEPT, whichever of the two comes first. The thread's
// answer clock bounds the whole exchange by the session's limit:
// FailPendingHandshake then ends it with the time-out. The exchange ends
// with RSH_EVENT_CONNECT, and notifications of the command connection that
// came after the verdict are posted again then.
bool StartHandshake(const SessionPin& pin);
// The end of the pending connect (FD_CONNECT, or RshPoll for a windowless
// session): the request goes out over a connection that was made, and one
// that failed ends the exchange with its own error.
void ConnectionMade(const SessionPin& pin, DWORD error);
void AnswerArrived(const SessionPin& pin, DWORD socketError);
void BackConnectionArrived(const SessionPin& pin);
// A windowless session's connection back came to its thread's shared
// listener (0: it is the session's second channel now) or failed it.
void SharedChannelArrived(const SessionPin& pin, DWORD error);
// FD_READ or FD_CLOSE of the second channel before the exchange is over:
// held for the application; an end of the channel before the verdict gives
// the verdict a short grace, after which the connect fails with the reset.
void SecondChannelNotified(const SessionPin& pin, WORD code, WORD socketError);
// The answer clock's deadline for the session has come: the exchange fails
// with the time-out (or the reset of its second channel).
void AnswerDeadlinePassed(const SessionPin& pin);
// Ends a pending exchange with `error` and delivers RSH_EVENT_CONNECT with it.
void FailPendingHandshake(const SessionPin& pin, DWORD error);

}  // namespace rsh
