// Keeps the password of a remote-command request out of the trace.
//
// A client opens every connection with the request "\0" user "\0" second
// name "\0" command "\0" (the first item may instead hold a port number). For
// rexec the second name is the password, so the bytes of the third
// NUL-terminated item that a socket sends before it has received anything
// are never written, whatever way the request is split across send calls;
// the trace shows their count only.
//
// rsh and trusted rlogin send the remote account there instead, which is no
// secret and is what one looks for when a server's .rhosts check fails.
// Only they connect from a reserved port (below 1024) to port 514 or 513,
// and a server on those ports reads the item as an account name: a request
// made that way shows it. Every other request withholds it, rexec on any
// port included.
//
// The trace cannot tell what an application writes after the request: a
// password typed at an rlogin login prompt with RshWrite is data like any
// other, and the hex dump shows it.
//
// A socket whose creation or connection the trace did not see may be in the
// middle of its request, so everything it sends before its first receive is
// withheld the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace vmtrc {

// A socket handle as the socket library gives it (SOCKET is UINT_PTR). The
// platform's headers stay out so that the redaction builds natively too.
using SocketId = std::uintptr_t;

enum class Withheld {
    None,         // shown
    SecondName,   // bytes of the request's second name
    EarlierData,  // sent before the first receive on a socket seen only mid-way
};

struct SentRange {
    size_t offset;
    size_t length;
    Withheld withheld;
};

struct SendVerdict {
    std::vector<SentRange> ranges;   // cover the sent bytes in order
    bool secretCompleted = false;    // this send carried the end of the second name
    size_t secretLength = 0;         // its whole length, when completed
    size_t withheldBytes = 0;        // withheld bytes of this send
};

class RequestRedaction {
public:
    // A new socket: its request starts now.
    void Opened(SocketId s);
    // The socket was bound to local `port` (before it connects).
    void Bound(SocketId s, unsigned port);
    // The socket connected to remote `port`: its request starts now.
    void Connected(SocketId s, unsigned port);
    // Something arrived on the socket: the request is over.
    void Received(SocketId s);
    void Closed(SocketId s);
    // Classifies the `size` bytes that one send call actually sent.
    SendVerdict Sent(SocketId s, const unsigned char* data, size_t size);
    void Forget();

private:
    enum class Phase { Request, Unknown, Done };
    struct SocketState {
        Phase phase = Phase::Request;
        int terminators = 0;   // NULs sent so far
        size_t secretLength = 0;
        bool reservedPort = false;  // bound below 1024
        bool accountName = false;   // the second name is an account: shown
    };
    // The socket's state; one the trace has not seen open is Unknown.
    SocketState& StateOf(SocketId s);
    std::unordered_map<SocketId, SocketState> sockets_;
};

}  // namespace vmtrc
