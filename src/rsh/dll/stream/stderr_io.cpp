// The second channel of a session opened with RSH_OPTION_STDERR: the remote
// command's standard error (RshReadStderr, RshIsStderrReadable) and the
// signal byte the server hands to the command's process group
// (RshSendSignal). The transfers are TransferOnSession's, on the second
// socket, with the same waits, limits and cancel rules as the stream calls.
#include "frame/last_error.h"
#include "net/socket_ops.h"
#include "session/session_table.h"
#include "stream/stream_transfer.h"
#include "stream/stream_wait.h"

namespace rsh {
namespace {

constexpr long kDefaultReadableWaitMicroseconds = 15000;
constexpr DWORD kNotReadyPause = 1;
constexpr INT kHighestSignal = 255;  // one byte on the wire

// The session, when it has a second channel; else empty with the error set.
// A session that never asked for one is told so; one whose connection is
// still being made (notification mode) has none yet.
SessionPin StderrSession(HCLIENT hClient) {
    SessionPin session = SessionPin::Owned(hClient);
    if (session && session->second.socket == INVALID_SOCKET) {
        SetLastErrorId(ErrorId((session->options & RSH_OPTION_STDERR) != 0 ? vmErrorNotConnected : vmErrorOperationNotSupported));
        session.Reset();
    }
    return session;
}

}  // namespace
}  // namespace rsh

using namespace rsh;

extern "C" {

INT RSHAPI RshReadStderr(HCLIENT hClient, LPVOID lpBuffer, INT cbBuffer) {
    SessionPin session = StderrSession(hClient);
    if (!session) {
        return RSH_ERROR;
    }
    if (lpBuffer == nullptr) {
        SetLastErrorId(ErrorId(vmErrorInvalidBuffer));
        return RSH_ERROR;
    }
    if (cbBuffer <= 0) {
        SetLastErrorId(ErrorId(vmErrorBufferTooSmall));
        return RSH_ERROR;
    }
    return TransferOnSession(session, Direction::kRead, static_cast<char*>(lpBuffer), cbBuffer, ChannelId::kStderr);
}

BOOL RSHAPI RshIsStderrReadable(HCLIENT hClient, INT nTimeout, LPDWORD lpdwAvail) {
    if (lpdwAvail != nullptr) {
        *lpdwAvail = 0;
    }
    SessionPin session = StderrSession(hClient);
    if (!session) {
        return FALSE;
    }
    if (session->blocking != 0) {
        SetLastErrorId(ErrorId(vmErrorOperationInProgress));
        return FALSE;
    }
    timeval limit{nTimeout > 0 ? nTimeout : 0, nTimeout == 0 ? kDefaultReadableWaitMicroseconds : 0};
    if (!WaitForSocket(session->second.socket, WaitFor::kRead, &limit)) {
        Sleep(kNotReadyPause);
        return FALSE;
    }
    if (lpdwAvail != nullptr) {
        u_long available = 0;
        SocketIoctl(session->second.socket, FIONREAD, &available);
        *lpdwAvail = static_cast<DWORD>(available);
    }
    return TRUE;
}

INT RSHAPI RshSendSignal(HCLIENT hClient, INT nSignal) {
    SessionPin session = StderrSession(hClient);
    if (!session) {
        return RSH_ERROR;
    }
    if (nSignal < 1 || nSignal > kHighestSignal) {
        SetLastErrorId(ErrorId(vmErrorInvalidParameter));
        return RSH_ERROR;
    }
    const char signal = static_cast<char>(nSignal);
    return WriteAllOnSession(session, &signal, 1, ChannelId::kStderr) ? 0 : RSH_ERROR;
}

}  // extern "C"
