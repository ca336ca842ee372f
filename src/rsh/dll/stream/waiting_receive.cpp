#include "stream/waiting_receive.h"

#include "frame/last_error.h"
#include "net/socket_ops.h"
#include "session/client_session.h"
#include "stream/stream_wait.h"

namespace rsh {
namespace {

// Holds the slot for one receive; a second reader of the same channel (a
// free-threaded session read from two threads at once) finds it taken.
class SlotUse {
public:
    explicit SlotUse(ReceiveSlot& slot) : slot_(slot), held_(!slot.busy.exchange(true)) {}
    ~SlotUse() {
        if (held_) {
            slot_.busy.store(false);
        }
    }
    SlotUse(const SlotUse&) = delete;
    SlotUse& operator=(const SlotUse&) = delete;
    bool held() const { return held_; }

private:
    ReceiveSlot& slot_;
    bool held_;
};

}  // namespace

WaitingReceive ReceiveWaiting(const ClientSession& session, ReceiveSlot& slot, SOCKET s, char* buffer, int length,
                              const OperationClock& clock, int& count, WaitOutcome& outcome) {
    SlotUse use(slot);
    if (!use.held()) {
        return WaitingReceive::kUnavailable;
    }
    if (slot.event == nullptr) {
        slot.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (slot.event == nullptr) {
            return WaitingReceive::kUnavailable;
        }
    }
    slot.overlapped = WSAOVERLAPPED{};
    slot.overlapped.hEvent = slot.event;
    switch (SocketReceiveStart(s, buffer, length, &slot.overlapped, count)) {
    case ReceiveStart::kUnbound:
    case ReceiveStart::kWouldBlock:
        return WaitingReceive::kUnavailable;
    case ReceiveStart::kDone:
        return WaitingReceive::kDone;
    case ReceiveStart::kPending:
        break;
    }
    outcome = WaitInSlices(session, clock, [&](DWORD slice) {
        const DWORD waited = WaitForSingleObject(slot.event, slice);
        return waited == WAIT_OBJECT_0 ? WaitOutcome::kReady
               : waited == WAIT_TIMEOUT ? WaitOutcome::kPending
                                        : WaitOutcome::kFailed;
    });
    if (outcome == WaitOutcome::kReady) {
        count = SocketReceiveResult(s, buffer, length, &slot.overlapped, false);
        return WaitingReceive::kDone;
    }
    // Giving up: the receive must be over before its block and buffer are
    // left. Data that came in the meantime is the caller's, not an error.
    SocketCancelReceive(s, &slot.overlapped);
    count = SocketReceiveResult(s, buffer, length, &slot.overlapped, true);
    if (count != SOCKET_ERROR || GetSocketError() != WSA_OPERATION_ABORTED) {
        return WaitingReceive::kDone;
    }
    return WaitingReceive::kNotReady;
}

}  // namespace rsh
