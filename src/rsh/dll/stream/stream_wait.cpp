#include "stream/stream_wait.h"

#include "frame/last_error.h"
#include "net/socket_ops.h"

namespace rsh {

namespace {

int SelectOne(SOCKET s, WaitFor direction, const timeval* limit, bool* failed = nullptr) {
    fd_set set;
    fd_set exceptSet;
    SocketSetOnly(set, s);
    // Plain reads watch the read set only: urgent data would put the socket
    // in an exception set, yet is never delivered by an ordinary receive.
    // Sessions that take urgent data watch for it (kReadOrUrgent). A pending
    // connect that fails shows in the exception set.
    const bool reads = direction == WaitFor::kRead || direction == WaitFor::kReadOrUrgent;
    fd_set* readSet = reads ? &set : nullptr;
    fd_set* writeSet = !reads ? &set : nullptr;
    fd_set* errorSet = nullptr;
    if (direction == WaitFor::kConnect || direction == WaitFor::kReadOrUrgent) {
        SocketSetOnly(exceptSet, s);
        errorSet = &exceptSet;
    }
    const int ready = SocketSelect(readSet, writeSet, errorSet, limit);
    if (ready > 0 && failed != nullptr) {
        // With one socket in the set, an entry left after the call names it:
        // the urgent-data wait asks without a library call.
        *failed = errorSet != nullptr && (direction == WaitFor::kReadOrUrgent ? errorSet->fd_count != 0
                                                                              : SocketIsSet(s, errorSet) != 0);
    }
    // Both sets may name the socket of a connect or of a read that met
    // urgent data; a plain read or write wait is ready only when select
    // reports exactly the one socket.
    return errorSet != nullptr && ready > 0 ? 1 : ready;
}

}  // namespace

bool WaitForSocket(SOCKET s, WaitFor direction, const timeval* limit) {
    return SelectOne(s, direction, limit) == 1;
}

WaitOutcome WaitForSession(const ClientSession& session, WaitFor direction, long timeoutSeconds, bool* failed) {
    return WaitForSessionSocket(session, session.socket, direction, timeoutSeconds, failed);
}

WaitOutcome WaitForSessionSocket(const ClientSession& session, SOCKET s, WaitFor direction, long timeoutSeconds,
                                 bool* failed) {
    return WaitInSlices(session, timeoutSeconds, [&](DWORD slice) {
        const timeval wait{0, static_cast<long>(slice * 1000u)};
        bool urgent = false;
        const int ready = SelectOne(s, direction, &wait, direction == WaitFor::kReadOrUrgent ? &urgent : failed);
        if (ready == 1) {
            return urgent ? WaitOutcome::kUrgent : WaitOutcome::kReady;
        }
        if (ready != 0) {
            // 2 on a wait that watches the exception set too: not ready.
            return ready < 0 ? WaitOutcome::kFailed : WaitOutcome::kNotReady;
        }
        return WaitOutcome::kPending;
    });
}

DWORD WaitFailure(WaitOutcome outcome) {
    switch (outcome) {
    case WaitOutcome::kCanceled:
        return vmErrorOperationCanceled;
    case WaitOutcome::kReleased:
        return vmErrorInvalidHandle;
    case WaitOutcome::kFailed:
        // A wait that failed without naming a reason still must not read as
        // a time-out of a healthy connection.
        if (const int error = GetSocketError(); error != 0) {
            return static_cast<DWORD>(error);
        }
        return vmErrorConnectionAborted;
    default:
        return vmErrorOperationTimeout;
    }
}

const timeval* SessionLimit(long seconds, timeval& storage) {
    if (seconds == 0) {
        return nullptr;
    }
    storage.tv_sec = seconds > 0 ? seconds : 0;
    storage.tv_usec = 0;
    return &storage;
}

}  // namespace rsh
