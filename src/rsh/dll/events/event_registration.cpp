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

int DisableEvents(HCLIENT handle) {
    ClientSession* session = LookupSession(handle);
    if (session == nullptr) {
        return RSH_ERROR;
    }
    for (int slot = 0; slot < kEventSlots; ++slot) {
        session->eventProcs[slot] = nullptr;
        session->eventParams[slot] = 0;
    }
    if (session->notifyWindow != nullptr) {
        // Refused from inside the session's own event callback; the session
        // then stays in notification mode and this call still succeeds.
        SetNotificationMode(handle, nullptr, 0);
    }
    session->eventWindow = nullptr;
    session->eventMessage = 0;
    session->eventMask = 0;
    return 0;
}

int EnableEventsEx(HCLIENT handle, HWND eventWindow, UINT eventMessage, UINT eventMask) {
    ClientSession* session = LookupSession(handle);
    if (session == nullptr) {
        return RSH_ERROR;
    }
    if (eventWindow == nullptr) {
        return DisableEvents(handle);
    }
    if (!IsWindow(eventWindow) || eventMessage < WM_USER) {
        SetLibraryError(vmErrorInvalidParameter);
        return RSH_ERROR;
    }
    // A session already in notification mode keeps its window, even when the
    // event window is another one.
    if (session->notifyWindow == nullptr && (eventMask & kNotifiedEvents) != 0 &&
        SetNotificationMode(handle, eventWindow, kNotifyMessage) != 0) {
        return RSH_ERROR;
    }
    session->eventWindow = eventWindow;
    session->eventMessage = eventMessage;
    session->eventMask = eventMask;
    return 0;
}

}  // namespace rsh

using namespace rsh;

extern "C" {

INT RSHAPI RshEnableEvents(HCLIENT hClient, HWND hEventWnd, UINT uEventMsg) {
    return EnableEvents(hClient, hEventWnd, uEventMsg);
}

INT RSHAPI RshEnableEventsEx(HCLIENT hClient, HWND hEventWnd, UINT uEventMsg, UINT uEventMask) {
    return EnableEventsEx(hClient, hEventWnd, uEventMsg, uEventMask);
}

INT RSHAPI RshDisableEvents(HCLIENT hClient) { return DisableEvents(hClient); }

INT RSHAPI RshRegisterEvent(HCLIENT hClient, UINT nEventId, RSHEVENTPROC lpEventProc, ULONG_PTR dwParam) {
    ClientSession* session = LookupSession(hClient);
    if (session == nullptr) {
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
    ClientSession* session = LookupSession(hClient);
    if (session == nullptr) {
        return RSH_ERROR;
    }
    FreezeSessionEvents(*session, bFreeze);
    return 0;
}

}  // extern "C"
