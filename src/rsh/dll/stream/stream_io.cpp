// RshRead, RshWrite and the readiness tests. In blocking mode each transfer
// is one timed wait and one socket call on a non-blocking socket; in
// notification mode it is the socket call alone.
#include "frame/last_error.h"
#include "net/socket_ops.h"
#include "session/session_table.h"
#include "stream/read_notification.h"
#include "stream/stream_wait.h"

namespace rsh {
namespace {

enum class Transfer { kRead, kWrite };

constexpr long kDefaultReadableWaitMicroseconds = 15000;
constexpr DWORD kNotReadyPause = 1;

// Bytes a failed search kept come before the socket's and need no socket
// call. 0 when another reader of a free-threaded session took them first.
INT ReadKeptBytes(ClientSession& session, char* buffer, INT cbBuffer) {
    const size_t count = session.kept.Take(buffer, static_cast<size_t>(cbBuffer));
    if (count == 0) {
        return 0;
    }
    session.cancelRequested = 0;
    session.status = RSH_STATUS_IDLE;
    // Like the socket library after a receive that left bytes behind.
    if (session.notifyWindow != nullptr && !session.kept.empty()) {
        PostReadNotification(session.notifyWindow, session.notifyMessage, session.socket);
    }
    return static_cast<INT>(count);
}

// What is left of a limit of `seconds` that began at `started`: no limit (0)
// and a poll (negative) stay as they are; a limit that has run out becomes a
// last poll.
long RemainingSeconds(LONG seconds, ULONGLONG started) {
    if (seconds <= 0) {
        return seconds;
    }
    const ULONGLONG elapsed = (GetTickCount64() - started) / 1000u;
    return elapsed < static_cast<ULONGLONG>(seconds) ? static_cast<long>(seconds - static_cast<LONG>(elapsed)) : -1;
}

INT TransferBytes(HCLIENT hClient, Transfer kind, char* readBuffer, const char* writeBuffer, INT cbBuffer) {
    // Pinned: another thread may release a free-threaded session while this
    // call waits; the record and its socket then stay ours until we leave.
    SessionPin session = SessionPin::Owned(hClient);
    if (!session) {
        return RSH_ERROR;
    }
    if (readBuffer == nullptr && writeBuffer == nullptr) {
        SetLibraryError(vmErrorInvalidBuffer);
        return RSH_ERROR;
    }
    if (cbBuffer <= 0) {
        SetLibraryError(vmErrorBufferTooSmall);
        return RSH_ERROR;
    }
    if (kind == Transfer::kRead && !session->kept.empty()) {
        if (const INT count = ReadKeptBytes(*session, readBuffer, cbBuffer); count > 0) {
            return count;
        }
    }
    const SOCKET s = session->socket;
    if (s == INVALID_SOCKET) {
        SetLibraryError(vmErrorConnectionClosed);
        return RSH_ERROR;
    }

    // A cancel request applies to the operation in progress only.
    session->cancelRequested = 0;
    session->blocking = 1;
    session->status = kind == Transfer::kRead ? RSH_STATUS_READ : RSH_STATUS_WRITE;
    const bool waits = session->notifyWindow == nullptr;
    const LONG limit = session->timeout;
    const ULONGLONG started = GetTickCount64();
    int count;
    for (;;) {
        if (waits) {
            const WaitOutcome outcome = WaitForSession(
                *session, kind == Transfer::kRead ? WaitFor::kRead : WaitFor::kWrite, RemainingSeconds(limit, started));
            if (outcome != WaitOutcome::kReady) {
                if (!session.released()) {
                    session->blocking = 0;
                    session->cancelRequested = 0;
                    session->status = RSH_STATUS_IDLE;
                }
                SetLibraryError(WaitFailure(outcome));
                return RSH_ERROR;
            }
        }
        // Blocking mode keeps the socket non-blocking, so a send takes only
        // what fits now and never blocks past the limit (the caller sends the
        // rest). A transfer that would block right after a ready wait lost a
        // race with another thread of a free-threaded session; it waits again
        // within what is left of the limit instead of failing.
        count = kind == Transfer::kRead ? SocketReceive(s, readBuffer, cbBuffer) : SocketSend(s, writeBuffer, cbBuffer);
        if (!waits || count != SOCKET_ERROR || GetSocketError() != WSAEWOULDBLOCK) {
            break;
        }
    }
    if (kind == Transfer::kRead && !session->lookahead.empty()) {
        session->lookahead.Clear();  // no longer what waits in the socket
    }
    if (!session.StillUsable()) {
        return RSH_ERROR;
    }
    session->blocking = 0;
    session->status = RSH_STATUS_IDLE;
    if (count == SOCKET_ERROR) {
        RecordSocketError();
        return RSH_ERROR;
    }
    return count;
}

}  // namespace
}  // namespace rsh

using namespace rsh;

extern "C" {

INT RSHAPI RshRead(HCLIENT hClient, LPVOID lpBuffer, INT cbBuffer) {
    return TransferBytes(hClient, Transfer::kRead, static_cast<char*>(lpBuffer), nullptr, cbBuffer);
}

INT RSHAPI RshWrite(HCLIENT hClient, LPCVOID lpBuffer, INT cbBuffer) {
    return TransferBytes(hClient, Transfer::kWrite, nullptr, static_cast<const char*>(lpBuffer), cbBuffer);
}

BOOL RSHAPI RshIsReadable(HCLIENT hClient, INT nTimeout, LPDWORD lpdwAvail) {
    SessionPin session = SessionPin::Owned(hClient);
    if (!session) {
        return FALSE;
    }
    if (lpdwAvail != nullptr) {
        *lpdwAvail = 0;
    }
    if (session->blocking != 0) {
        SetLibraryError(vmErrorOperationInProgress);
        return FALSE;
    }
    // Kept bytes are ready without a wait.
    const size_t kept = session->kept.size();
    timeval limit{nTimeout > 0 ? nTimeout : 0, nTimeout == 0 ? kDefaultReadableWaitMicroseconds : 0};
    if (kept == 0 && !WaitForSocket(session->socket, WaitFor::kRead, &limit)) {
        Sleep(kNotReadyPause);
        return FALSE;
    }
    if (lpdwAvail != nullptr) {
        u_long available = 0;
        if (session->connected != 0) {
            SocketIoctl(session->socket, FIONREAD, &available);
        }
        const size_t total = kept + available;
        *lpdwAvail = total < MAXDWORD ? static_cast<DWORD>(total) : MAXDWORD;
    }
    return TRUE;
}

BOOL RSHAPI RshIsWritable(HCLIENT hClient, INT nTimeout) {
    SessionPin session = SessionPin::Owned(hClient);
    if (!session) {
        return FALSE;
    }
    if (session->blocking != 0) {
        SetLibraryError(vmErrorOperationInProgress);
        return FALSE;
    }
    timeval limit{nTimeout > 0 ? nTimeout : 0, 0};
    if (!WaitForSocket(session->socket, WaitFor::kWrite, &limit)) {
        Sleep(kNotReadyPause);
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"
