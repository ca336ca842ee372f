#pragma once

#include <winsock2.h>

namespace rsh {

inline constexpr u_short kFirstReservedPort = 1023;
inline constexpr u_short kLastReservedPort = 513;  // 512 is never tried

// Binds `s` to the highest free local port from 1023 down to 513, any local
// address, the family of `remote`. Returns 0, or the socket library's error
// of the last bind tried.
int BindReservedPort(SOCKET s, const sockaddr* remote, int addressLength);

}  // namespace rsh
