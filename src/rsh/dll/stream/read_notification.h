// The read notification for bytes the socket library does not know about.
#pragma once

#include <winsock2.h>
#include <windows.h>

namespace rsh {

// Posts what the socket library posts when bytes wait in a socket: in
// notification mode it is the application's only news of them, and bytes
// kept by a failed search are no longer in the socket.
void PostReadNotification(HWND window, UINT message, SOCKET socket);

}  // namespace rsh
