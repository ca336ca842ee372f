#pragma once

#include <winsock2.h>

namespace rsh {

inline constexpr u_short kFirstReservedPort = 1023;
inline constexpr u_short kLastReservedPort = 513;  // 512 is never tried

// Binds `s` to the highest free local port from `firstPort` down to 513, any
// local address, the family of `remote`. Returns 0 and the port in *bound,
// or the socket library's error of the last bind tried.
int BindReservedPort(SOCKET s, const sockaddr* remote, int addressLength, u_short firstPort, u_short* bound);

// A connect from a reserved port that collides with a live connection from
// the same port to the same server: the bind succeeded (the address is
// reused), but the connection cannot exist twice.
inline bool IsPortCollision(int error) { return error == WSAEADDRINUSE || error == WSAEADDRNOTAVAIL; }

}  // namespace rsh
