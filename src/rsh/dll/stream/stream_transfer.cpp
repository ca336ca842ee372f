#include "stream/stream_transfer.h"

#include "frame/last_error.h"
#include "net/socket_ops.h"
#include "stream/read_notification.h"
#include "stream/stream_wait.h"
#include "stream/urgent_data.h"

namespace rsh {
namespace {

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

TransferHint& HintOf(ClientSession& session, Direction direction, Channel channel) {
    if (channel == Channel::kStderr) {
        return direction == Direction::kRead ? session.stderrReadHint : session.stderrWriteHint;
    }
    return direction == Direction::kRead ? session.readHint : session.writeHint;
}

// True when this transfer tries the socket first; else it counts down the
// current run of transfers that wait first.
bool TakeTryFirst(TransferHint& hint) {
    const unsigned waitFirst = hint.waitFirst.load(std::memory_order_relaxed);
    if (waitFirst == 0) {
        return true;
    }
    hint.waitFirst.store(waitFirst - 1, std::memory_order_relaxed);
    return false;
}

void NoteTry(TransferHint& hint, bool wouldBlock) {
    if (!wouldBlock) {
        hint.run.store(0, std::memory_order_relaxed);
        return;
    }
    const unsigned last = hint.run.load(std::memory_order_relaxed);
    const unsigned run = last == 0 ? 1 : (last * 2 < kMaxWaitFirstRun ? last * 2 : kMaxWaitFirstRun);
    hint.run.store(run, std::memory_order_relaxed);
    hint.waitFirst.store(run, std::memory_order_relaxed);
}

void EndOperation(ClientSession& session) {
    session.blocking = 0;
    session.status = RSH_STATUS_IDLE;
}

// A read on a session that takes urgent data: the bytes read ahead to a
// mark come first, once an urgent byte that waits has been acted on (a flush
// drops them). Returns the count taken from the kept bytes, 0 when the
// socket is next: a blocking read then waits with the exception set, and one
// that does not wait receives short of any mark (ReceiveShortOfMark).
INT ReadAheadOfSocket(ClientSession& session, bool waits, char* buffer, INT length) {
    if (!session.kept.empty() && UrgentDataWaiting(session.socket)) {
        ServiceUrgentData(session);
    }
    const size_t count = session.kept.Take(buffer, static_cast<size_t>(length));
    // Like the socket library after a receive that left bytes behind.
    if (count != 0 && !waits && !session.kept.empty()) {
        PostReadNotification(session.notifyWindow, session.notifyMessage, session.socket);
    }
    return static_cast<INT>(count);
}

// A wait that did not become ready ends the transfer with its error.
INT EndWithWaitFailure(const SessionPin& pin, WaitOutcome outcome) {
    const DWORD error = WaitFailure(outcome);
    if (!pin.released()) {
        pin->cancelRequested = 0;
        EndOperation(*pin);
    }
    SetLibraryError(error);
    return RSH_ERROR;
}

}  // namespace

INT TransferOnSession(const SessionPin& pin, Direction direction, char* buffer, INT length, Channel channel) {
    ClientSession& session = *pin;
    const SOCKET s = channel == Channel::kCommand ? session.socket : session.stderrSocket;
    // An asynchronous connection whose server has not answered yet: what
    // the socket holds is the answer, not the command's stream.
    if (session.answerPending) {
        SetLibraryError(vmErrorNotConnected);
        return RSH_ERROR;
    }
    if (s == INVALID_SOCKET) {
        SetLibraryError(vmErrorConnectionClosed);
        return RSH_ERROR;
    }
    session.blocking = 1;
    session.status = direction == Direction::kRead ? RSH_STATUS_READ : RSH_STATUS_WRITE;
    const bool waits = session.notifyWindow == nullptr || session.exchangeWaits;
    const LONG limit = session.timeout;
    const ULONGLONG started = GetTickCount64();
    // The socket is non-blocking in both modes. In blocking mode the transfer
    // tries the socket first unless recent tries found nothing there (see
    // TransferHint), so a flowing stream costs one call a transfer.
    TransferHint& hint = HintOf(session, direction, channel);
    // Sessions that take urgent data send a due size message before anything
    // the application writes, and their blocking reads always wait: only the
    // wait sees urgent data before a receive would pass it. Urgent data
    // belongs to the command's connection only.
    // Not before the server's verdict is in: a flush that came early would
    // drop the verdict byte with the output in front of its mark.
    const bool urgentAware = channel == Channel::kCommand && session.authenticated != 0 && TakesUrgentData(session);
    const bool readsUrgent = urgentAware && direction == Direction::kRead;
    if (urgentAware && ControlPending(session)) {
        if (const DWORD error = SendDueControl(session); error != 0 || ControlPending(session)) {
            EndOperation(session);
            SetLibraryError(error != 0 ? error : WSAEWOULDBLOCK);
            return RSH_ERROR;
        }
    }
    bool fromSocket = true;
    int count = SOCKET_ERROR;
    // A blocking read waits inside its receive. Sessions that take urgent
    // data wait with select, the one wait that shows an urgent byte before
    // the data behind it; so does a window's session (its exchange waits),
    // whose socket the notifications are bound to.
    bool received = false;
    if (direction == Direction::kRead && !readsUrgent && session.notifyWindow == nullptr) {
        ReceiveSlot& slot = channel == Channel::kCommand ? session.commandReceive : session.stderrReceive;
        WaitOutcome outcome = WaitOutcome::kReady;
        switch (ReceiveWaiting(session, slot, s, buffer, length, RemainingSeconds(limit, started), count, outcome)) {
        case WaitingReceive::kDone:
            received = true;
            break;
        case WaitingReceive::kNotReady:
            return EndWithWaitFailure(pin, outcome);
        case WaitingReceive::kUnavailable:
            break;
        }
    }
    bool tryFirst = !waits || (!readsUrgent && !received && TakeTryFirst(hint));
    const bool triedFirst = waits && tryFirst;
    bool retried = false;
    while (!received) {
        if (readsUrgent) {
            if (const INT ahead = ReadAheadOfSocket(session, waits, buffer, length); ahead > 0) {
                count = ahead;
                fromSocket = false;
                break;
            }
        }
        if (!tryFirst) {
            WaitOutcome outcome = WaitOutcome::kReady;
            // A wait that keeps saying "ready" to a transfer that keeps
            // finding nothing must still end at the limit or a cancel.
            if (retried && session.cancelRequested.load() != 0) {
                outcome = WaitOutcome::kCanceled;
            } else if (retried && RemainingSeconds(limit, started) < 0) {
                outcome = WaitOutcome::kNotReady;
            } else {
                const WaitFor what = direction == Direction::kWrite ? WaitFor::kWrite
                                     : readsUrgent                   ? WaitFor::kReadOrUrgent
                                                                     : WaitFor::kRead;
                outcome = WaitForSessionSocket(session, s, what, RemainingSeconds(limit, started));
            }
            if (outcome == WaitOutcome::kUrgent) {
                // An urgent byte announced before it can be taken: give it
                // a moment instead of spinning on the announcement.
                if (!ServiceUrgentData(session)) {
                    Sleep(1);
                }
                retried = true;  // the limit and a cancel still end a run of these
                continue;
            }
            if (outcome != WaitOutcome::kReady) {
                return EndWithWaitFailure(pin, outcome);
            }
            retried = true;
        }
        // A send takes only what fits now and never blocks past the limit
        // (the caller sends the rest). "Would block" after a ready wait means
        // another thread of a free-threaded session took the data or the
        // room: wait again within what is left of the limit.
        if (readsUrgent && !waits) {
            count = ReceiveShortOfMark(session, buffer, length);
            if (count == kUrgentServiced) {
                continue;
            }
        } else {
            count = direction == Direction::kRead ? SocketReceive(s, buffer, length) : SocketSend(s, buffer, length);
        }
        const bool wouldBlock = count == SOCKET_ERROR && GetSocketError() == WSAEWOULDBLOCK;
        if (tryFirst && triedFirst && !retried) {
            NoteTry(hint, wouldBlock);
        }
        if (!waits || !wouldBlock) {
            break;
        }
        tryFirst = false;
    }
    if (direction == Direction::kRead && channel == Channel::kCommand && fromSocket && !session.lookahead.empty()) {
        session.lookahead.Clear();  // no longer what waits in the socket
    }
    if (!pin.StillUsable()) {
        return RSH_ERROR;
    }
    EndOperation(session);
    if (count == 0 && direction == Direction::kRead && channel == Channel::kStderr) {
        session.stderrEnded = true;
    }
    if (count == SOCKET_ERROR) {
        RecordSocketError();
        return RSH_ERROR;
    }
    return count;
}

bool WriteAllOnSession(const SessionPin& pin, const char* bytes, INT length, Channel channel) {
    while (length > 0) {
        const INT sent = TransferOnSession(pin, Direction::kWrite, const_cast<char*>(bytes), length, channel);
        if (sent == RSH_ERROR) {
            return false;
        }
        bytes += sent;
        length -= sent;
    }
    return true;
}

}  // namespace rsh
