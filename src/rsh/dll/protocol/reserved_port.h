// The search for a free reserved local port (rsh, rlogin from a trusted
// port, the back-connection listener of the second channel).
#pragma once

#include <winsock2.h>

namespace rsh {

inline constexpr u_short kFirstReservedPort = 1023;
inline constexpr u_short kLastReservedPort = 513;  // 512 is never tried
inline constexpr int kReservedPortCount = kFirstReservedPort - kLastReservedPort + 1;

// Binds to one reserved port after another, each at most once per search.
// The process keeps one cursor for every search: a search starts just below
// the port the previous one took, wrapping from 513 back to 1023, so back-to-
// back and parallel connections do not meet their own earlier connections
// (live, or in TIME_WAIT) on the same ports. The first search of a process
// starts at a point of the range taken from the process id and the clock.
//
// Connections to different servers share one port instead: a connection is
// known by both its ends, so one reserved port serves any number of servers
// at once, and what they leave in TIME_WAIT holds that one port rather than
// a port per server (there are only 511, and one run over a few hundred
// hosts would use them all for a minute). The process keeps the shared port
// and the servers it has been used for; a server met again takes the cursor's
// next port, as above, and that port is the shared one from then on.
class ReservedPortSearch {
public:
    // Binds `s` to the next untried free port, any local address, the
    // family of `remote`: first the shared port when `remote` has not been
    // reached from it, then the cursor's ports. Ports that are in use, not
    // available or refused (some stacks report a port another socket holds
    // exclusively as access denied) are passed over. Returns 0 with the port
    // in bound(); else the error that ends the search: another bind error at
    // once, or after a whole cycle the last "busy" error, or access denied
    // when every port was refused that way (no rights to bind one).
    int BindNext(SOCKET s, const sockaddr* remote, int addressLength);

    // The same on the given local address (and its family), without address
    // reuse: a listener must never share its port with another socket.
    int BindNextOn(SOCKET s, const sockaddr* local, int addressLength);

    // Every port has been tried once.
    bool exhausted() const { return tried_ >= kReservedPortCount; }
    u_short bound() const { return bound_; }

private:
    // Binds `s` to `port` of `local` and notes it in bound(); 0 or the
    // bind's error.
    int BindPort(SOCKET s, unsigned char* local, int addressLength, u_short port);
    int Search(SOCKET s, unsigned char* local, int addressLength);
    int tried_ = 0;
    bool sharedTried_ = false;
    u_short bound_ = 0;
};

// The bind error that says only "this port is busy, try another one".
inline bool IsBusyPortError(int error) {
    return error == WSAEADDRINUSE || error == WSAEADDRNOTAVAIL || error == WSAEACCES;
}

// A connect from a reserved port that collides with a live connection (or
// one in TIME_WAIT) from the same port to the same server: the bind
// succeeded, as the address is reused, but the connection cannot exist
// twice. Refused, unreachable and timed out are never collisions.
inline bool IsPortCollision(int error) { return error == WSAEADDRINUSE || error == WSAEADDRNOTAVAIL; }

// Test seam: the next search starts at `port`, with no shared port yet.
void SetNextReservedPort(u_short port);

}  // namespace rsh
