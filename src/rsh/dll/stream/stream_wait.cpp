#include "stream/stream_wait.h"

#include "frame/last_error.h"
#include "net/socket_ops.h"

namespace rsh {

namespace {

// What one select on one socket found.
enum class Seen { kNothing, kReady, kException, kRoom, kFailed };

Seen SelectOne(SOCKET s, WaitFor direction, const timeval* limit) {
    fd_set set;
    fd_set exceptSet;
    fd_set roomSet;
    SocketSetOnly(set, s);
    // Plain reads watch the read set only: urgent data would put the socket
    // in an exception set, yet is never delivered by an ordinary receive.
    // Sessions that take urgent data watch for it. A pending connect that
    // fails shows in the exception set.
    const bool reads = direction == WaitFor::kRead || direction == WaitFor::kReadOrUrgent ||
                       direction == WaitFor::kReadUrgentOrRoom;
    fd_set* readSet = reads ? &set : nullptr;
    fd_set* writeSet = !reads ? &set : nullptr;
    fd_set* errorSet = nullptr;
    if (direction != WaitFor::kRead && direction != WaitFor::kWrite) {
        SocketSetOnly(exceptSet, s);
        errorSet = &exceptSet;
    }
    if (direction == WaitFor::kReadUrgentOrRoom) {
        SocketSetOnly(roomSet, s);
        writeSet = &roomSet;
    }
    const int ready = SocketSelect(readSet, writeSet, errorSet, limit);
    if (ready < 0) {
        return Seen::kFailed;
    }
    if (ready == 0) {
        return Seen::kNothing;
    }
    // With one socket in each set, an entry left after the call names it:
    // the sets are read without a library call.
    if (errorSet != nullptr && errorSet->fd_count != 0) {
        return Seen::kException;
    }
    if (readSet != nullptr && readSet->fd_count != 0) {
        return Seen::kReady;
    }
    if (writeSet != nullptr && writeSet->fd_count != 0) {
        return reads ? Seen::kRoom : Seen::kReady;
    }
    // A plain wait is ready only when select reports the one socket.
    return Seen::kNothing;
}

}  // namespace

bool WaitForSocket(SOCKET s, WaitFor direction, const timeval* limit) {
    return SelectOne(s, direction, limit) == Seen::kReady;
}

WaitOutcome WaitForSessionSocket(const ClientSession& session, SOCKET s, WaitFor direction,
                                 const OperationClock& clock, bool* failed) {
    return WaitInSlices(session, clock, [&](DWORD slice) {
        const timeval wait{0, static_cast<long>(slice * 1000u)};
        switch (SelectOne(s, direction, &wait)) {
        case Seen::kNothing:
            return WaitOutcome::kPending;
        case Seen::kFailed:
            return WaitOutcome::kFailed;
        case Seen::kRoom:
            return WaitOutcome::kRoom;
        case Seen::kReady:
            if (failed != nullptr) {
                *failed = false;
            }
            return WaitOutcome::kReady;
        case Seen::kException:
            // A connect that failed; for a read, an urgent byte.
            if (direction == WaitFor::kConnect) {
                if (failed != nullptr) {
                    *failed = true;
                }
                return WaitOutcome::kReady;
            }
            return WaitOutcome::kUrgent;
        }
        return WaitOutcome::kFailed;
    });
}

DWORD WaitFailure(WaitOutcome outcome) {
    switch (outcome) {
    case WaitOutcome::kCanceled:
        return ErrorId(vmErrorOperationCanceled);
    case WaitOutcome::kReleased:
        return ErrorId(vmErrorInvalidHandle);
    case WaitOutcome::kFailed:
        // A wait that failed without naming a reason still must not read as
        // a time-out of a healthy connection.
        if (const int error = GetSocketError(); error != 0) {
            return ErrorId(static_cast<DWORD>(error));
        }
        return ErrorId(vmErrorConnectionAborted);
    default:
        return ErrorId(vmErrorOperationTimeout);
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
