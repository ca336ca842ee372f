// Bounds the waits for servers' answers in notification mode (the time
// between StartHandshake and FinishHandshake) with one thread timer per
// thread, however many sessions wait: a timer of each session's own would
// cost two requests to the window system per connection, to set it and to
// kill it.
#pragma once

#include "session/session_table.h"

namespace rsh {

// The session's answer is due within `ms` milliseconds of now; when it is
// not in by then, AnswerDeadlinePassed ends the exchange. A windowless
// session only keeps the deadline, for RshPoll to look at.
void ArmAnswerDeadline(ClientSession& session, ULONGLONG ms);

// The same, unless the deadline armed is nearer already.
void ArmAnswerDeadlineWithin(ClientSession& session, ULONGLONG ms);

// The answer came (or the exchange ended otherwise): no time-out for it.
void ForgetAnswerDeadline(ClientSession& session);

// Each thread's clock lives in a slot made at process attach; a thread's
// goes at its detach.
void AttachAnswerClocks();
void ReleaseThreadAnswerClock();
void DetachAnswerClocks();

}  // namespace rsh
