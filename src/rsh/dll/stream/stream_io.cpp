// RshRead, RshWrite and the readiness tests: the argument checks and the
// bytes a failed search kept; the transfer itself is TransferOnSession.
#include "events/read_notification.h"
#include "frame/last_error.h"
#include "net/socket_ops.h"
#include "session/session_table.h"
#include "stream/exit_status_filter.h"
#include "stream/stream_transfer.h"
#include "stream/stream_wait.h"
#include "stream/urgent_data.h"

namespace rsh {
namespace {

constexpr long kDefaultReadableWaitMicroseconds = 15000;
constexpr DWORD kNotReadyPause = 1;

// Bytes a failed search kept come before the socket's and need no socket
// call. 0 when another reader of a free-threaded session took them first.
INT ReadKeptBytes(ClientSession& session, char* buffer, INT cbBuffer) {
    const size_t count = session.kept.Take(buffer, static_cast<size_t>(cbBuffer));
    if (count == 0) {
        return 0;
    }
    session.status = RSH_STATUS_IDLE;
    // Like the socket library after a receive that left bytes behind.
    if (session.notifyWindow != nullptr && !session.kept.empty()) {
        PostReadNotification(session.notifyWindow, session.notifyMessage, session.command.socket);
    }
    return static_cast<INT>(count);
}

INT TransferBytes(HCLIENT hClient, Direction direction, char* buffer, INT cbBuffer) {
    // Pinned: another thread may release a free-threaded session while this
    // call waits; the record and its socket then stay ours until we leave.
    SessionPin session = SessionPin::Owned(hClient);
    if (!session) {
        return RSH_ERROR;
    }
    if (buffer == nullptr) {
        SetLastErrorId(ErrorId(vmErrorInvalidBuffer));
        return RSH_ERROR;
    }
    if (cbBuffer <= 0) {
        SetLastErrorId(ErrorId(vmErrorBufferTooSmall));
        return RSH_ERROR;
    }
    // A session that takes urgent data looks for an urgent byte before it
    // hands out kept bytes (a flush may drop them): the transfer does both.
    if (direction == Direction::kRead && !session->kept.empty() && !TakesUrgentData(*session)) {
        if (const INT count = ReadKeptBytes(*session, buffer, cbBuffer); count > 0) {
            return count;
        }
    }
    if (direction == Direction::kRead && session->exitStatus.enabled) {
        return ReadWithoutStatusLine(session, buffer, cbBuffer);
    }
    return TransferOnSession(session, direction, buffer, cbBuffer);
}

}  // namespace
}  // namespace rsh

using namespace rsh;

extern "C" {

INT RSHAPI RshRead(HCLIENT hClient, LPVOID lpBuffer, INT cbBuffer) {
    return TransferBytes(hClient, Direction::kRead, static_cast<char*>(lpBuffer), cbBuffer);
}

INT RSHAPI RshWrite(HCLIENT hClient, LPCVOID lpBuffer, INT cbBuffer) {
    // The buffer is only read from: the one transfer function serves both
    // directions.
    return TransferBytes(hClient, Direction::kWrite, static_cast<char*>(const_cast<void*>(lpBuffer)), cbBuffer);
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
        SetLastErrorId(ErrorId(vmErrorOperationInProgress));
        return FALSE;
    }
    // While the connection is being made, what the socket holds is the
    // server's answer, not the command's output.
    if (const DWORD unavailable = StreamUnavailable(*session); unavailable != 0) {
        SetLastErrorId(unavailable);
        return FALSE;
    }
    // Kept bytes are ready without a wait.
    const size_t kept = session->kept.size();
    timeval limit{nTimeout > 0 ? nTimeout : 0, nTimeout == 0 ? kDefaultReadableWaitMicroseconds : 0};
    const bool readable = TakesUrgentData(*session) ? WaitReadableTakingUrgent(*session, &limit)
                                                    : kept != 0 || WaitForSocket(session->command.socket, WaitFor::kRead, &limit);
    if (!readable) {
        Sleep(kNotReadyPause);
        return FALSE;
    }
    if (lpdwAvail != nullptr) {
        u_long available = 0;
        if (session->connected != 0) {
            SocketIoctl(session->command.socket, FIONREAD, &available);
        }
        const size_t total = session->kept.size() + available;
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
        SetLastErrorId(ErrorId(vmErrorOperationInProgress));
        return FALSE;
    }
    if (const DWORD unavailable = StreamUnavailable(*session); unavailable != 0) {
        SetLastErrorId(unavailable);
        return FALSE;
    }
    timeval limit{nTimeout > 0 ? nTimeout : 0, 0};
    if (!WaitForSocket(session->command.socket, WaitFor::kWrite, &limit)) {
        Sleep(kNotReadyPause);
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"
