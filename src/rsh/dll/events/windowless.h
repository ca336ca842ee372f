// Sessions without a window (RSH_OPTION_NOWAIT): what RshPoll and the
// session's event (RshGetEventHandle) share with the exchange, which gains
// sockets (the second channel's listener, then the channel) as it goes on.
#pragma once

#include <winsock2.h>

#include "session/client_session.h"

namespace rsh {

// The network events of each kind of socket that set a session's event.
inline constexpr long kCommandEventMask = FD_READ | FD_WRITE | FD_CLOSE | FD_CONNECT | FD_OOB;
inline constexpr long kStderrEventMask = FD_READ | FD_CLOSE;
inline constexpr long kListenerEventMask = FD_ACCEPT;

// Lets the session's event, when it has one, hear of `s` as well.
void WatchWithSessionEvent(const ClientSession& session, SOCKET s, long eventMask);

// Keeps what RshPoll reports once (the end of an exchange, its time-out)
// for the next RshPoll, and wakes whoever waits on the session's event.
void KeepPollReport(ClientSession& session, UINT event, DWORD error);

// Each thread's reused RshPoll arrays: the slot is made at the library's
// attach and freed at its detach; a thread's arrays go when it ends.
void AttachPollScratch();
void DetachPollScratch();
void ReleaseThreadPollScratch();

}  // namespace rsh
