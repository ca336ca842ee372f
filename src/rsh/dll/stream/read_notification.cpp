#include "stream/read_notification.h"

namespace rsh {

void PostReadNotification(HWND window, UINT message, SOCKET socket) {
    PostMessageA(window, message, static_cast<WPARAM>(socket), WSAMAKESELECTREPLY(FD_READ, 0));
}

void PostWriteNotification(HWND window, UINT message, SOCKET socket) {
    PostMessageA(window, message, static_cast<WPARAM>(socket), WSAMAKESELECTREPLY(FD_WRITE, 0));
}

}  // namespace rsh

namespace rsh {

void PostUrgentNotification(HWND window, UINT message, SOCKET socket) {
    PostMessageA(window, message, static_cast<WPARAM>(socket), WSAMAKESELECTREPLY(FD_OOB, 0));
}

}  // namespace rsh
