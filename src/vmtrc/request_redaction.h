// Keeps the password of a remote-command request out of the trace.
//
// A client opens every connection with the request "\0" user "\0" second
// name "\0" command "\0" (the first item may instead hold a port number). For
// rexec the second name is the password, so the bytes of the third
// NUL-terminated item that a socket sends before it has received anything
// are never written, whatever way the request is split across send calls;
// the trace shows their count only.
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
    // A new socket, or one that just connected: its request starts now.
    void Opened(SocketId s);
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
    };
    std::unordered_map<SocketId, SocketState> sockets_;
};

}  // namespace vmtrc
