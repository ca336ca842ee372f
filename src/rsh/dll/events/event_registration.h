// Event receivers of a session: callbacks and the event window.
#pragma once

#include <windows.h>

#include "vmrshv11.h"

namespace rsh {

// A null window disables events. 0 or RSH_ERROR.
int EnableEventsEx(HCLIENT handle, HWND eventWindow, UINT eventMessage, UINT eventMask);
inline int EnableEvents(HCLIENT handle, HWND eventWindow, UINT eventMessage) {
    return EnableEventsEx(handle, eventWindow, eventMessage, 0xFFFFFFFFu);
}
int DisableEvents(HCLIENT handle);

}  // namespace rsh
