#include "events/event_registration.h"

#include "events/event_dispatch.h"
#include "events/notify_window.h"
#include "frame/last_error.h"
#include "session/session_table.h"

namespace rsh {
namespace {

// The events that come from socket notifications; only these need the
// session in notification mode.
constexpr UINT kNotifiedEvents = RSH_EVENT_CONNECT | RSH_EVENT_DISCONNECT | RSH_EVENT_READ | RSH_EVENT_WRITE;

}  // namespace

int DisableEvents(ClientSession& session) {
    for (int slot = 0; slot < kEventSlots; ++slot) {
        session.eventProcs[slot] = nullptr;
        session.eventParams[slot] = 0;
    }
    // From inside the session's own event the mode cannot change: the
    // session stays in notification mode, and the call still succeeds
    // without touching the last error (the event's error is still there).
    if (session.notifyWindow != nullptr && session.inEventHandler == 0) {
        SetNotificationMode(session, nullptr, 0);
    }
    session.eventWindow = nullptr;
    session.eventMessage = 0;
    session.eventMask = 0;
    return 0;
}

int EnableEventsEx(ClientSession& session, HWND eventWindow, UINT eventMessage, UINT eventMask) {
    if (eventWindow == nullptr) {
        return DisableEvents(session);
    }
    if (!IsWindow(eventWindow) || eventMessage < WM_USER) {
        SetLastErrorId(ErrorId(vmErrorInvalidParameter));
        return RSH_ERROR;
    }
    // A session already in notification mode keeps its window, even when the
    // event window is another one.
    UINT notified = kNotifiedEvents;
    if (session.second.socket != INVALID_SOCKET || (session.options & RSH_OPTION_STDERR) != 0) {
        notified |= RSH_EVENT_STDERR;
    }
    if (session.notifyWindow == nullptr && (eventMask & notified) != 0 &&
        SetNotificationMode(session, eventWindow, kNotifyMessage) != 0) {
        return RSH_ERROR;
    }
    session.eventWindow = eventWindow;
    session.eventMessage = eventMessage;
    session.eventMask = eventMask;
    return 0;
}

}  // namespace rsh

using namespace rsh;

extern "C" {

INT RSHAPI RshEnableEvents(HCLIENT hClient, HWND hEventWnd, UINT uEventMsg) {
    SessionPin session = SessionPin::Owned(hClient);
    return session ? EnableEvents(*session, hEventWnd, uEventMsg) : RSH_ERROR;
}

INT RSHAPI RshEnableEventsEx(HCLIENT hClient, HWND hEventWnd, UINT uEventMsg, UINT uEventMask) {
    SessionPin session = SessionPin::Owned(hClient);
    return session ? EnableEventsEx(*session, hEventWnd, uEventMsg, uEventMask) : RSH_ERROR;
}

INT RSHAPI RshDisableEvents(HCLIENT hClient) {
    SessionPin session = SessionPin::Owned(hClient);
    return session ? DisableEvents(*session) : RSH_ERROR;
}

INT RSHAPI RshRegisterEvent(HCLIENT hClient, UINT nEventId, RSHEVENTPROC lpEventProc, ULONG_PTR dwParam) {
    SessionPin session = SessionPin::Owned(hClient);
    if (!session) {
        return RSH_ERROR;
    }
    for (int slot = 0; slot < kEventSlots; ++slot) {
        if ((nEventId & (1u << slot)) != 0) {
            // A null callback still leaves the bits in the mask: the event
            // window keeps receiving those events.
            session->eventMask |= nEventId;
            session->eventProcs[slot] = lpEventProc;
            session->eventParams[slot] = dwParam;
        }
    }
    return 0;
}

INT RSHAPI RshFreezeEvents(HCLIENT hClient, BOOL bFreeze) {
    SessionPin session = SessionPin::Owned(hClient);
    if (!session) {
        return RSH_ERROR;
    }
    FreezeSessionEvents(*session, bFreeze);
    return 0;
}

}  // extern "C"
