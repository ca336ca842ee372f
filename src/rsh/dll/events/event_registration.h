// Event receivers of a session: callbacks and the event window.
#pragma once

#include <windows.h>

#include "session/client_session.h"
#include "vmrshv11.h"

namespace rsh {

// A null window disables events. 0 or RSH_ERROR.
int EnableEventsEx(ClientSession& session, HWND eventWindow, UINT eventMessage, UINT eventMask);
inline int EnableEvents(ClientSession& session, HWND eventWindow, UINT eventMessage) {
    return EnableEventsEx(session, eventWindow, eventMessage, 0xFFFFFFFFu);
}
int DisableEvents(ClientSession& session);

}  // namespace rsh
