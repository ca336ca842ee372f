#include "events/event_registration.h"

#include "events/notify_window.h"
#include "frame/last_error.h"
#include "session/session_table.h"

namespace rsh {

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

// Event windows are not available yet: only the disabling half exists.
int EnableEventsEx(HCLIENT handle, HWND eventWindow, UINT /*eventMessage*/, UINT /*eventMask*/) {
    if (LookupSession(handle) == nullptr) {
        return RSH_ERROR;
    }
    if (eventWindow == nullptr) {
        return DisableEvents(handle);
    }
    SetLibraryError(vmErrorInvalidParameter);
    return RSH_ERROR;
}

}  // namespace rsh
