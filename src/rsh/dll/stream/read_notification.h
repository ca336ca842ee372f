// Socket notifications the library posts itself, where the socket library
// would not.
#pragma once

#include <winsock2.h>
#include <windows.h>

namespace rsh {

// Posts what the socket library posts when bytes wait in a socket: in
// notification mode it is the application's only news of them, and bytes
// kept by a failed search are no longer in the socket.
void PostReadNotification(HWND window, UINT message, SOCKET socket);

// Posts what the socket library posts when notifications are switched on for
// a socket that has room to send: the application's "you may write" once a
// session in notification mode is connected.
void PostWriteNotification(HWND window, UINT message, SOCKET socket);

// Posts the urgent-data notification: an urgent byte that came while the
// exchange ran waits to be acted on (acting on none costs one receive).
void PostUrgentNotification(HWND window, UINT message, SOCKET socket);

}  // namespace rsh
