// The small query and control exports. Three of them (RshIsBlocking,
// RshCancel, RshGetStatus) may be called from any thread while the owner is
// inside a call on the session.
#include "frame/last_error.h"
#include "session/session_table.h"

using rsh::ClientSession;

namespace {

constexpr INT kMaxTimeout = 600;

}  // namespace

extern "C" {

INT RSHAPI RshDisconnect(HCLIENT hClient) {
    ClientSession* session = rsh::LookupSession(hClient);
    if (session == nullptr) {
        return RSH_ERROR;
    }
    session->status = RSH_STATUS_DISCONNECT;
    rsh::ReleaseSession(hClient);
    return 0;
}

INT RSHAPI RshGetStatus(HCLIENT hClient) {
    ClientSession* session = rsh::LookupSessionAnyThread(hClient);
    return session != nullptr ? session->status.load() : RSH_ERROR;
}

INT RSHAPI RshGetTimeout(HCLIENT hClient) {
    ClientSession* session = rsh::LookupSession(hClient);
    return session != nullptr ? session->timeout : RSH_ERROR;
}

INT RSHAPI RshSetTimeout(HCLIENT hClient, INT nTimeout) {
    ClientSession* session = rsh::LookupSession(hClient);
    if (session == nullptr) {
        return RSH_ERROR;
    }
    // No lower bound: 0 means "wait without limit" to the stream calls.
    session->timeout = nTimeout <= kMaxTimeout ? nTimeout : kMaxTimeout;
    return 0;
}

BOOL RSHAPI RshIsBlocking(HCLIENT hClient) {
    ClientSession* session = rsh::LookupSessionAnyThread(hClient);
    return session != nullptr ? session->blocking.load() : FALSE;
}

BOOL RSHAPI RshIsConnected(HCLIENT hClient) {
    ClientSession* session = rsh::LookupSession(hClient);
    return session != nullptr ? session->connected : FALSE;
}

INT RSHAPI RshCancel(HCLIENT hClient) {
    if (hClient == INVALID_CLIENT) {
        rsh::SetLibraryError(vmErrorOperationNotBlocking);
        return RSH_ERROR;
    }
    ClientSession* session = rsh::LookupSessionAnyThread(hClient);
    if (session == nullptr) {
        return RSH_ERROR;
    }
    session->cancelRequested = 1;
    return 0;
}

}  // extern "C"
