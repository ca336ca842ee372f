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
    const bool unlimited = timeoutSeconds == 0;
    const ULONGLONG limit = timeoutSeconds > 0 ? static_cast<ULONGLONG>(timeoutSeconds) * 1000u : 0;
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        ULONGLONG slice = kWaitSliceMilliseconds;
        if (!unlimited) {
            const ULONGLONG elapsed = GetTickCount64() - start;
            const ULONGLONG remaining = elapsed < limit ? limit - elapsed : 0;
            slice = remaining < slice ? remaining : slice;
        }
        const timeval wait{0, static_cast<long>(slice * 1000u)};
        bool urgent = false;
        const int ready = SelectOne(s, direction, &wait, direction == WaitFor::kReadOrUrgent ? &urgent : failed);
        if (ready == 1) {
            return urgent ? WaitOutcome::kUrgent : WaitOutcome::kReady;
        }
        if (ready != 0) {
            return ready < 0 ? WaitOutcome::kFailed : WaitOutcome::kNotReady;
        }
        if (session.released.load() != 0) {
            return WaitOutcome::kReleased;
        }
        if (session.cancelRequested.load() != 0) {
            return WaitOutcome::kCanceled;
        }
        if (!unlimited && GetTickCount64() - start >= limit) {
            return WaitOutcome::kNotReady;
        }
    }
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
