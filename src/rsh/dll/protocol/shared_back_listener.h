// One listener for the connections back of a thread's windowless sessions.
//
// Servers that connect back to one port are told apart by their addresses,
// so the sessions of one thread to different servers can name one port in
// their requests: the listener's socket, option, bind, non-blocking mode,
// listen and close are then paid once for all of them, not once a session,
// and the reserved ports go twice as far. Serving sessions whose
// connections leave from different local addresses, it is bound to the
// wildcard address of its family (a session's own listener is bound to its
// connection's local address): it hears any interface, but only the waiting
// sessions' servers get in. The checks stay those of a session's own
// listener (second_channel.h): a connection is taken for the
// waiting session whose server's address it comes from and, for rsh, only
// from a reserved port (else that session fails, with the connection's
// address and port as its words); one from an address no waiting session
// names is closed unread.
//
// A session shares only when nothing else needs its listener: it has no
// event (RshGetEventHandle: one socket signals one event), and no other
// session waiting on the listener goes to the same server. The listener and
// its waiters are the owner thread's alone: windowless sessions are driven
// by it (RshPoll), and it closes an unused listener at the end of each
// RshPoll.
#pragma once

#include <winsock2.h>

#include <optional>

#include "session/session_table.h"

namespace rsh {

struct SharedBackListener;

// For a session about to send its request: the thread's shared listener of
// the session's kind (rsh or rexec) and address family, opened when there is
// none, with the session waiting on it. Null when the session does not
// share, or no shared listener could be opened: the session then opens its
// own.
const SharedBackListener* JoinSharedBackListener(ClientSession& session);
const char* SharedPortText(const SharedBackListener& listener);
SOCKET SharedSocket(const SharedBackListener& listener);

// A session waiting on a shared listener got its event after its request
// went out: the listener's events set that event, when no other session's
// does already (one socket signals one event), until the session leaves.
void WatchSharedWithSessionEvent(ClientSession& session);

// The session waits no more (its channel came, its exchange ended).
void LeaveSharedBackListener(ClientSession& session);

// What to do for a session of the thread whose connection back was taken
// (0) or failed it (the error).
using SharedChannelStep = void (*)(const SessionPin& pin, DWORD error);

// Takes every connection waiting on the session's shared listener and gives
// each to its session: `step` runs for the others; what it means for the
// asking session is returned (nothing when its connection was not there).
std::optional<DWORD> TakeSharedBackConnections(const SessionPin& asking, SharedChannelStep step);
// The same for a listener RshPoll found readable, for no session of its own.
void TakeSharedBackConnections(SharedBackListener& listener, SharedChannelStep step);

// Closes the thread's listeners that no live session waits on.
void CloseUnusedSharedBackListeners();

// Each thread's listeners: the slot is made at the library's attach and
// freed at its detach; a thread's listeners close when it ends.
void AttachSharedBackListeners();
void DetachSharedBackListeners();
void ReleaseThreadSharedBackListeners();

}  // namespace rsh
