// The small query and control exports. Three of them (RshIsBlocking,
// RshCancel, RshGetStatus) may be called from any thread while the owner is
// inside a call on the session.
#include "frame/last_error.h"
#include "session/session_table.h"

using rsh::SessionPin;

namespace {

constexpr INT kMaxTimeout = 600;

}  // namespace

extern "C" {

INT RSHAPI RshDisconnect(HCLIENT hClient) {
    SessionPin session = SessionPin::Owned(hClient);
    if (!session) {
        return RSH_ERROR;
    }
    session->status = RSH_STATUS_DISCONNECT;
    rsh::ReleaseSession(*session);
    return 0;
}

// The any-thread calls pin the session: the owner (or, free-threaded, any
// thread) may release it at the same moment.
INT RSHAPI RshGetStatus(HCLIENT hClient) {
    SessionPin session = SessionPin::AnyThread(hClient);
    return session ? session->status.load() : RSH_ERROR;
}

INT RSHAPI RshGetTimeout(HCLIENT hClient) {
    SessionPin session = SessionPin::Owned(hClient);
    return session ? session->timeout : RSH_ERROR;
}

INT RSHAPI RshSetTimeout(HCLIENT hClient, INT nTimeout) {
    SessionPin session = SessionPin::Owned(hClient);
    if (!session) {
        return RSH_ERROR;
    }
    // No lower bound: 0 means "wait without limit" to the stream calls.
    session->timeout = nTimeout <= kMaxTimeout ? nTimeout : kMaxTimeout;
    return 0;
}

BOOL RSHAPI RshIsBlocking(HCLIENT hClient) {
    SessionPin session = SessionPin::AnyThread(hClient);
    return session ? session->blocking.load() : FALSE;
}

BOOL RSHAPI RshIsConnected(HCLIENT hClient) {
    SessionPin session = SessionPin::Owned(hClient);
    return session ? session->connected : FALSE;
}

INT RSHAPI RshCancel(HCLIENT hClient) {
    if (hClient == INVALID_CLIENT) {
        rsh::SetLastErrorId(rsh::ErrorId(vmErrorOperationNotBlocking));
        return RSH_ERROR;
    }
    SessionPin session = SessionPin::AnyThread(hClient);
    if (!session) {
        return RSH_ERROR;
    }
    // Ends the waits of every read, write or search in progress on the
    // session within one wait slice; an operation that begins later has
    // seen this request already and is not ended by it.
    session->cancelCount.fetch_add(1);
    return 0;
}

}  // extern "C"
