#include "protocol/reserved_port.h"

#include <cstring>

#include "frame/last_error.h"
#include "net/socket_ops.h"

namespace rsh {

int BindReservedPort(SOCKET s, const sockaddr* remote, int addressLength, u_short firstPort, u_short* bound) {
    const int reuse = 1;
    SocketSetOption(s, SOL_SOCKET, SO_REUSEADDR, &reuse);

    // Family word of the remote address, any local address; the port sits at
    // the same offset in both families' layouts.
    alignas(8) unsigned char local[128] = {};
    std::memcpy(local, remote, sizeof(u_short));
    auto* portField = reinterpret_cast<u_short*>(local + sizeof(u_short));
    for (u_short port = firstPort;; --port) {
        *portField = SocketHtons(port);
        *bound = port;
        if (SocketBind(s, reinterpret_cast<const sockaddr*>(local), addressLength) == 0) {
            return 0;
        }
        const int error = GetSocketError();
        if (error == 0) {
            return 0;  // a failure that reports no error counts as bound
        }
        const bool busy = error == WSAEADDRINUSE || error == WSAEADDRNOTAVAIL;
        if (!busy || port <= kLastReservedPort) {
            return error;
        }
    }
}

}  // namespace rsh
