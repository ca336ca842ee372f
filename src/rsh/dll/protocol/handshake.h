// The request/verdict exchange shared by rexec, rsh and rlogin.
#pragma once

#include "session/session_table.h"

namespace rsh {

// Sends "\0" user "\0" second name "\0" [command "\0"] on the pinned session
// and reads the one-byte verdict. Returns true on acceptance; on failure the
// last error says why. Never closes the socket or releases the session.
bool RunHandshake(const SessionPin& pin);

}  // namespace rsh
