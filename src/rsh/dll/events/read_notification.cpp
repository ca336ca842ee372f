#include "events/read_notification.h"

namespace rsh {

void PostSocketNotification(HWND window, UINT message, SOCKET socket, WORD event) {
    // A session without a window has no queue to post to (a null window
    // would post to the thread's own queue).
    if (window != nullptr) {
        PostMessageA(window, message, static_cast<WPARAM>(socket), WSAMAKESELECTREPLY(event, 0));
    }
}

}  // namespace rsh
