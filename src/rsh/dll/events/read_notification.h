// Socket notifications the library posts itself, where the socket library
// would not.
#pragma once

#include <winsock2.h>
#include <windows.h>

namespace rsh {

// Posts the notification the socket library posts for `event` (FD_READ,
// FD_WRITE, FD_OOB ...) on `socket`, without an error.
void PostSocketNotification(HWND window, UINT message, SOCKET socket, WORD event);

// Posts what the socket library posts when bytes wait in a socket: in
// notification mode it is the application's only news of them, and bytes
// kept by a failed search are no longer in the socket.
inline void PostReadNotification(HWND window, UINT message, SOCKET socket) {
    PostSocketNotification(window, message, socket, FD_READ);
}

}  // namespace rsh
