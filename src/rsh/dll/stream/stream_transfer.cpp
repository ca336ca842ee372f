#include "stream/stream_transfer.h"

#include "events/read_notification.h"
#include "frame/last_error.h"
#include "net/socket_ops.h"
#include "stream/stream_wait.h"
#include "stream/transfer_step.h"
#include "stream/urgent_data.h"

namespace rsh {
namespace {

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

int MoveOnce(SOCKET s, Direction direction, char* buffer, int length) {
    return direction == Direction::kRead ? SocketReceive(s, buffer, length) : SocketSend(s, buffer, length);
}

bool WouldBlock(int result) { return result == SOCKET_ERROR && GetSocketError() == WSAEWOULDBLOCK; }

}  // namespace

TransferStep MoveOnChannel(ClientSession& session, Channel& channel, Direction direction, char* buffer, int length,
                           const OperationClock& clock) {
    const SOCKET s = channel.socket;
    if (!TransfersWait(session)) {
        return TransferStep::FromSocket(MoveOnce(s, direction, buffer, length));
    }
    // A blocking read waits inside its receive; a window's session (its
    // exchange waits) waits with select, as its socket's notifications are
    // bound to the window. A windowless exchange reads what RshPoll found
    // there: one receive, with no event to make for it.
    if (direction == Direction::kRead && session.notifyWindow == nullptr && !session.windowless) {
        int count = SOCKET_ERROR;
        WaitOutcome outcome = WaitOutcome::kReady;
        switch (ReceiveWaiting(session, channel.receive, s, buffer, length, clock, count, outcome)) {
        case WaitingReceive::kDone:
            return TransferStep::FromSocket(count);
        case WaitingReceive::kNotReady:
            return TransferStep::WaitEnded(outcome);
        case WaitingReceive::kUnavailable:
            break;
        }
    }
    // The socket is non-blocking in both modes. The transfer tries it first
    // unless recent tries found nothing there (see TransferHint), so a
    // flowing stream costs one call a transfer.
    TransferHint& hint = direction == Direction::kRead ? channel.readHint : channel.writeHint;
    bool tryNow = TakeTryFirst(hint);
    const bool triedFirst = tryNow;
    bool waited = false;
    for (;;) {
        if (!tryNow) {
            // A wait that keeps saying "ready" to a transfer that keeps
            // finding nothing must still end at the limit or a cancel.
            if (waited && clock.Canceled(session)) {
                return TransferStep::WaitEnded(WaitOutcome::kCanceled);
            }
            if (waited && clock.RunOut()) {
                return TransferStep::WaitEnded(WaitOutcome::kNotReady);
            }
            const WaitFor what = direction == Direction::kWrite ? WaitFor::kWrite : WaitFor::kRead;
            if (const WaitOutcome outcome = WaitForSessionSocket(session, s, what, clock);
                outcome != WaitOutcome::kReady) {
                return TransferStep::WaitEnded(outcome);
            }
            waited = true;
        }
        // A send takes only what fits now and never blocks past the limit
        // (the caller sends the rest). "Would block" after a ready wait means
        // another thread of a free-threaded session took the data or the
        // room: wait again within what is left of the limit.
        const int result = MoveOnce(s, direction, buffer, length);
        const bool wouldBlock = WouldBlock(result);
        if (triedFirst && !waited) {
            NoteTry(hint, wouldBlock);
        }
        if (!wouldBlock) {
            return TransferStep::FromSocket(result);
        }
        tryNow = false;
    }
}

INT TransferOnSession(const SessionPin& pin, Direction direction, char* buffer, INT length, ChannelId id,
                      const OperationClock& clock) {
    ClientSession& session = *pin;
    // Until an asynchronous connect is over the socket carries the request
    // and the answer, not the command's stream; after a failed one, its error.
    if (const DWORD unavailable = StreamUnavailable(session); unavailable != 0) {
        SetLastErrorId(unavailable);
        return RSH_ERROR;
    }
    Channel& channel = ChannelOf(session, id);
    if (channel.socket == INVALID_SOCKET) {
        SetLastErrorId(ErrorId(vmErrorConnectionClosed));
        return RSH_ERROR;
    }
    session.blocking = 1;
    session.status = direction == Direction::kRead ? RSH_STATUS_READ : RSH_STATUS_WRITE;
    // Urgent data belongs to the command's connection, and only once the
    // server's verdict is in: the exchange's own sends and its verdict read
    // never meet it (a flush that came early would drop the verdict byte
    // with the output in front of its mark).
    const bool urgentLayer = id == ChannelId::kCommand && session.authenticated != 0 && TakesUrgentData(session);
    TransferStep step;
    if (!urgentLayer) {
        step = MoveOnChannel(session, channel, direction, buffer, length, clock);
    } else if (direction == Direction::kRead) {
        step = ReadTakingUrgentData(session, buffer, length, clock);
    } else {
        step = WriteAfterControl(session, buffer, length, clock);
    }
    if (direction == Direction::kRead && id == ChannelId::kCommand && !step.fromKept && !session.lookahead.empty()) {
        session.lookahead.Clear();  // a search's copy, no longer what waits in the socket
    }
    if (!pin.StillUsable()) {
        return RSH_ERROR;
    }
    session.blocking = 0;
    session.status = RSH_STATUS_IDLE;
    if (step.failed()) {
        SetLastErrorId(step.error);
        return RSH_ERROR;
    }
    if (direction == Direction::kRead && step.count == 0) {
        channel.ended = true;
    }
    return step.count;
}

bool WriteAllOnSession(const SessionPin& pin, const char* bytes, INT length, ChannelId channel,
                       const OperationClock& operation) {
    while (length > 0) {
        const INT sent = TransferOnSession(pin, Direction::kWrite, const_cast<char*>(bytes), length, channel,
                                           operation.Restarted());
        if (sent == RSH_ERROR) {
            return false;
        }
        bytes += sent;
        length -= sent;
    }
    return true;
}

}  // namespace rsh
