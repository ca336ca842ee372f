#include "events/read_notification.h"

namespace rsh {

void PostSocketNotification(HWND window, UINT message, SOCKET socket, WORD event) {
    PostMessageA(window, message, static_cast<WPARAM>(socket), WSAMAKESELECTREPLY(event, 0));
}

}  // namespace rsh
