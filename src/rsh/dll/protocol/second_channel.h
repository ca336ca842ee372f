// The back-connection of the second channel (RSH_OPTION_STDERR): the client
// listens, names the port in the first request item, and the server connects
// to it before it reads the rest of the request.
//
// Tighter than the usual clients, which let anyone in during the setup:
// - the listener is bound to the local address of the command connection,
//   never a wildcard; for rsh on a reserved port, for rexec on any (a
//   windowless session may share its thread's listener instead, bound to the
//   wildcard address: protocol/shared_back_listener.h);
// - it takes exactly one connection, within the session's time limit, while
//   the command connection is watched too, so a server that refuses before
//   it connects back is heard at once;
// - from then on until the verdict the channel is watched: a server whose
//   channel ends first has failed, and the connect fails with the reset
//   instead of blaming a silent server at the limit;
// - that connection must come from the server's address and, for rsh, from
//   a reserved port; anything else is closed unread and fails the connect;
// - the listener closes right after the accept (a shared one once no
//   session waits on it).
#pragma once

#include <optional>

#include <winsock2.h>

#include "session/session_table.h"

namespace rsh {

class SecondChannelListener {
public:
    SecondChannelListener() = default;
    SecondChannelListener(const SecondChannelListener&) = delete;
    SecondChannelListener& operator=(const SecondChannelListener&) = delete;
    ~SecondChannelListener() { Close(); }

    // Listens for the held session, whose command connection is made. In
    // notification mode the listener's FD_ACCEPT comes to the session's
    // window (the registration makes it non-blocking, as blocking mode's
    // ioctl does): nothing waits for the server's connection back there.
    // Returns 0, or the error to fail the connect with.
    // A windowless session may join its thread's shared listener instead
    // (protocol/shared_back_listener.h); Release() then gives none.
    DWORD Open(ClientSession& session);

    // The first request item: the listener's port in decimal.
    static constexpr size_t kPortTextSize = 8;
    const char* portText() const { return portText_; }

    // Notification mode takes the connection back on the listener's
    // notification: the session keeps the listening socket meanwhile, and
    // the thread's answer clock its time limit.
    SOCKET Release() {
        const SOCKET s = listener_;
        listener_ = INVALID_SOCKET;
        return s;
    }

    // Blocking mode: waits for the flag byte of the server's verdict and
    // takes it into `*flag`, taking the server's connection back meanwhile
    // when it comes first (as the server's own order has it); `*channelTaken`
    // tells whether it did. The flag is tried for as soon as the channel is
    // in, before any further wait: the server sends it right behind its
    // connection back. Once the channel is taken it is watched until the
    // verdict: when it ends first, the verdict gets
    // kChannelEndGraceMilliseconds more, then the exchange fails with the
    // reset. A server that refuses before it connects back is heard at
    // once. Returns 0, or the error to fail the connect with.
    DWORD AwaitVerdict(const SessionPin& pin, bool* channelTaken, unsigned char* flag);
    // Blocking mode, after an accepting verdict that came first: waits for
    // the connection back alone, within what is left of the same limit.
    DWORD AwaitChannel(const SessionPin& pin);

private:
    DWORD Wait(const SessionPin& pin, unsigned char* flag);
    void Close();
    SOCKET listener_ = INVALID_SOCKET;
    ULONGLONG started_ = 0;
    char portText_[kPortTextSize] = {};
};

// One accept on `listener` without a wait: 0 when the session has its
// channel (the caller closes the listener: nothing may connect after it),
// the error that fails the connect, or nothing when no connection was there
// to take. A connection reset before the accept fails it with the reset.
std::optional<DWORD> TakeBackConnection(const SessionPin& pin, SOCKET listener);

// Whether the second channel, which the socket library reported readable
// or closed before the server's verdict, has ended (by a reset or in order:
// under Wine the two look alike, the reset's error taken by the socket
// library's own poll) rather than carrying data. One peek.
bool SecondChannelEnded(SOCKET stderrSocket);

// A server whose connection back ends before its verdict has failed, but a
// verdict it sent first may still be on its way over the other connection:
// it gets this long, within the limit, before the connect fails with
// WSAECONNRESET.
inline constexpr ULONGLONG kChannelEndGraceMilliseconds = 1000;

// Whether a back-connection from `peer` may carry the session's second
// channel: the server's own address and, for rsh, a reserved source port.
bool IsServersBackConnection(const ClientSession& session, const sockaddr* peer, int peerLength);

// Whether `peer` is the session's server, whatever port it came from.
bool IsFromSessionsServer(const ClientSession& session, const sockaddr* peer, int peerLength);

// Keeps "connection back from ADDRESS port N" as the connect's words.
void NoteForeignBackConnection(ClientSession& session, const sockaddr* peer);

// A socket bound for the session's connections back on `local` (family and
// address; the port is chosen: for rsh a reserved one, for rexec any, and
// `port` tells it), not yet listening. 0, or the error (no socket is left).
DWORD BindBackListener(const ClientSession& session, unsigned char* local, int localLength, SOCKET& listener,
                       u_short& port);

}  // namespace rsh
