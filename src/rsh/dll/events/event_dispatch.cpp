#include "events/event_dispatch.h"

#include "frame/last_error.h"
#include "session/session_table.h"

namespace rsh {
namespace {

// The held codes are posted again in this order on a thaw.
constexpr WORD kThawOrder[] = {FD_ACCEPT, FD_CONNECT, FD_CLOSE, FD_READ, FD_WRITE, FD_OOB};

// Index of a single bit among the first `count` bits (event bits, or held
// notification codes); -1 when it is none of them.
int BitSlot(UINT bit, int count) {
    for (int slot = 0; slot < count; ++slot) {
        if (bit == (1u << slot)) {
            return slot;
        }
    }
    return -1;
}

void PostHeldCodes(const ClientSession& session, Channel& channel) {
    for (const WORD code : kThawOrder) {
        if ((channel.heldCodes & code) != 0 && channel.socket != INVALID_SOCKET) {
            const WORD error = channel.heldErrors[BitSlot(code, kHeldNotificationCodes)];
            PostMessageA(session.notifyWindow, session.notifyMessage, static_cast<WPARAM>(channel.socket),
                         static_cast<LPARAM>(MAKELONG(code, error)));
        }
    }
    channel.heldCodes = 0;
    for (WORD& error : channel.heldErrors) {
        error = 0;
    }
}

// The second channel's after the command channel's: its close then comes
// after the output that preceded it.
void PostHeldNotifications(ClientSession& session) {
    PostHeldCodes(session, session.command);
    PostHeldCodes(session, session.second);
}

}  // namespace

LPARAM EventMessageParam(UINT event, DWORD error) {
    return static_cast<LPARAM>(static_cast<LONG>(MAKELONG(LOWORD(event), LOWORD(error))));
}

void HoldNotification(Channel& channel, WORD code, WORD error) {
    channel.heldCodes |= code;
    const int slot = BitSlot(code, kHeldNotificationCodes);
    // A clean repeat of the code must not hide an error held before it.
    if (slot >= 0 && error != 0) {
        channel.heldErrors[slot] = error;
    }
}

void FreezeSessionEvents(ClientSession& session, BOOL freeze) {
    if (session.notifyWindow == nullptr || session.command.socket == INVALID_SOCKET) {
        session.eventsFrozen = 0;
        return;
    }
    // A receiver cannot freeze or thaw the session whose event it handles;
    // the delivery thaws it afterwards.
    if (session.inEventHandler != 0) {
        return;
    }
    if (session.eventsFrozen != 0 && freeze == 0) {
        PostHeldNotifications(session);
    }
    session.eventsFrozen = freeze;
}

LRESULT DispatchEvent(const SessionPin& pin, UINT event, DWORD error) {
    // The caller's pin keeps the record readable when a receiver ends the
    // session, until the delivery has seen that.
    ClientSession& session = *pin;
    const HCLIENT handle = session.handle;
    if (session.eventsFrozen != 0 || (session.eventMask & event) == 0) {
        return 0;
    }
    FreezeSessionEvents(session, TRUE);
    session.inEventHandler = 1;
    if (error != 0) {
        SetLastErrorId(error);
    }

    const int slot = BitSlot(event, kEventSlots);
    if (slot >= 0 && session.eventProcs[slot] != nullptr) {
        session.eventProcs[slot](handle, event, error, session.eventParams[slot]);
        // A callback that ended its session has also ended the delivery:
        // the event window hears nothing of the event.
        if (pin.released()) {
            return 0;
        }
    }
    LRESULT result = 0;
    if (session.eventWindow != nullptr) {
        result = SendMessageA(session.eventWindow, session.eventMessage, static_cast<WPARAM>(handle),
                              EventMessageParam(event, error));
        if (pin.released()) {
            return result;
        }
    }
    session.inEventHandler = 0;
    FreezeSessionEvents(session, FALSE);
    return result;
}

}  // namespace rsh
