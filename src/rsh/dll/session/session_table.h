// The process-wide table of sessions behind client handles.
#pragma once

#include "session/client_session.h"

namespace rsh {

struct SessionTableState {
    ClientSession** sessionTable = nullptr;  // guarded by libraryLock
    DWORD sessionCapacity = 0;
};

extern SessionTableState g_sessions;

inline constexpr DWORD kSessionTableGrowth = 256;

// INVALID_CLIENT with vmErrorNetworkNotInitialized or vmErrorOutOfMemory.
HCLIENT AllocateSession();
// Releases the session (unbinds its window, closes its socket) unless another
// thread owns it; never changes the caller's last error.
void ReleaseSession(HCLIENT handle);

// Lookups set vmErrorInvalidHandle / vmErrorNotHandleOwner on failure and
// leave the last error alone on success.
ClientSession* LookupSession(HCLIENT handle);
ClientSession* LookupSessionAnyThread(HCLIENT handle);
ClientSession* LookupSessionBySocket(SOCKET socket);
HCLIENT LookupSessionByWindow(HWND window);

// Tear-down by the last RshUninitialize (under the library lock): every
// session is taken over by the calling thread and released, then the table
// is freed.
void ReleaseAllSessions();
// Process detach forgets the table without freeing it.
void ForgetSessionTable();

}  // namespace rsh
