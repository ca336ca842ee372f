// The transfer layer of sessions that take urgent data (stream/urgent_data.h),
// entered only for their command stream and only after the server's
// verdict. Blocking reads always wait first, with the exception set: only the
// wait sees an urgent byte before a receive would pass it. A size message
// that could not go out whole waits for room without holding up the read:
// the read's wait watches for room too, and sends it when there is.
#include "events/read_notification.h"
#include "net/socket_ops.h"
#include "stream/stream_transfer.h"
#include "stream/transfer_step.h"
#include "stream/urgent_data.h"

namespace rsh {
namespace {

bool Waits(const ClientSession& session) { return session.notifyWindow == nullptr || session.exchangeWaits; }

// The bytes read ahead to a mark come first, once an urgent byte that waits
// has been acted on (a flush drops them). 0 when the socket is next.
int TakeReadAhead(ClientSession& session, bool waits, char* buffer, int length) {
    if (!session.kept.empty() && UrgentDataWaiting(session.command.socket)) {
        ServiceUrgentData(session);
    }
    const size_t count = session.kept.Take(buffer, static_cast<size_t>(length));
    // Like the socket library after a receive that left bytes behind.
    if (count != 0 && !waits && !session.kept.empty()) {
        PostReadNotification(session.notifyWindow, session.notifyMessage, session.command.socket);
    }
    return static_cast<int>(count);
}

}  // namespace

TransferStep ReadTakingUrgentData(ClientSession& session, char* buffer, int length, const OperationClock& clock) {
    const bool waits = Waits(session);
    bool waited = false;
    for (;;) {
        if (const int ahead = TakeReadAhead(session, waits, buffer, length); ahead > 0) {
            return TransferStep::Kept(ahead);
        }
        const bool dropping = DroppingToMark(session);
        if (dropping && !waits) {
            // The receive that found nothing more brings the next read
            // notification.
            return TransferStep::Failed(ErrorId(WSAEWOULDBLOCK));
        }
        if (!waits) {
            const int result = ReceiveShortOfMark(session, buffer, length);
            if (result == kUrgentServiced) {
                continue;  // the kept bytes may hold output now
            }
            return TransferStep::FromSocket(result);
        }
        // A run of announcements that come to nothing must still end at the
        // limit or a cancel.
        if (waited && clock.Canceled(session)) {
            return TransferStep::WaitEnded(WaitOutcome::kCanceled);
        }
        if (waited && clock.RunOut()) {
            return TransferStep::WaitEnded(WaitOutcome::kNotReady);
        }
        const WaitFor what = ControlPending(session) ? WaitFor::kReadUrgentOrRoom : WaitFor::kReadOrUrgent;
        const WaitOutcome outcome = WaitForSession(session, what, clock);
        waited = true;
        switch (outcome) {
        case WaitOutcome::kUrgent:
            // An urgent byte announced before it can be taken: give it a
            // moment instead of spinning on the announcement.
            if (!ServiceUrgentData(session)) {
                Sleep(1);
            }
            continue;
        case WaitOutcome::kRoom:
            // A failure to send shows in the read soon enough.
            SendDueControl(session);
            continue;
        case WaitOutcome::kReady:
            break;
        default:
            return TransferStep::WaitEnded(outcome);
        }
        if (dropping) {
            continue;  // more of the flushed output came: drop it first
        }
        const int result = SocketReceive(session.command.socket, buffer, length);
        if (result == SOCKET_ERROR && GetSocketError() == WSAEWOULDBLOCK) {
            continue;  // another reader of a free-threaded session took it
        }
        return TransferStep::FromSocket(result);
    }
}

TransferStep WriteAfterControl(ClientSession& session, char* buffer, int length, const OperationClock& clock) {
    if (ControlPending(session)) {
        const bool waits = Waits(session);
        if (const DWORD error = SendDueControl(session, waits ? &clock : nullptr); error != 0) {
            return TransferStep::Failed(error);
        }
        if (ControlPending(session)) {
            // Notification mode: the rest goes on the write notification,
            // and this write after it.
            return TransferStep::Failed(ErrorId(WSAEWOULDBLOCK));
        }
    }
    return MoveOnChannel(session, session.command, Direction::kWrite, buffer, length, clock);
}

}  // namespace rsh
