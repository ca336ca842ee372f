// Socket -> session index of the SessionTable, so that the notification
// window procedure finds the session of a socket without scanning the table.
// Every operation runs under libraryLock.
#pragma once

#include "session/client_session.h"

namespace rsh {

// Adds `session` under `s` (not INVALID_SOCKET). Returns false when the index
// could not grow; the index is then incomplete and lookups must scan.
bool IndexSocket(SOCKET s, ClientSession* session);

// Removes `session`'s entry under `s`. When other sessions share the value
// (only test doubles do that), `lowestOther` names the one to index instead.
void UnindexSocket(SOCKET s, const ClientSession* session, ClientSession* lowestOther);

// The session indexed under `s`: of all sessions with that socket, the one in
// the lowest slot. Null when there is none, or when the index is incomplete
// (check SocketIndexComplete first).
ClientSession* FindIndexedSocket(SOCKET s);

// How many sessions share `s` (0 when none).
LONG IndexedSocketUsers(SOCKET s);

bool SocketIndexComplete();

// Frees the index (last RshUninitialize) or forgets it (process detach).
void FreeSocketIndex();
void ForgetSocketIndex();

}  // namespace rsh
