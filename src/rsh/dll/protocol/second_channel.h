// The back-connection of the second channel (RSH_OPTION_STDERR): the client
// listens, names the port in the first request item, and the server connects
// to it before it reads the rest of the request.
//
// Tighter than the usual clients, which let anyone in during the setup:
// - the listener is bound to the local address of the command connection,
//   never a wildcard; for rsh on a reserved port, for rexec on any;
// - it takes exactly one connection, within the session's time limit, while
//   the command connection is watched too, so a server that refuses before
//   it connects back is heard at once;
// - that connection must come from the server's address and, for rsh, from
//   a reserved port; anything else is closed unread and fails the connect;
// - the listener closes right after the accept.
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

    // Listens for the held session, whose command connection is made.
    // Returns 0, or the error to fail the connect with.
    DWORD Open(const ClientSession& session);

    // The first request item: the listener's port in decimal.
    static constexpr size_t kPortTextSize = 8;
    const char* portText() const { return portText_; }

    // Notification mode waits for the server's answer between the request
    // and the accept: the listening socket and the start of its time limit
    // are kept in the session meanwhile.
    SOCKET Release(ULONGLONG* started) {
        *started = started_;
        const SOCKET s = listener_;
        listener_ = INVALID_SOCKET;
        return s;
    }
    void Adopt(SOCKET listener, ULONGLONG started) {
        Close();
        listener_ = listener;
        started_ = started;
    }

    // Where an accept starts.
    enum class AcceptStart {
        kWaitForEither,   // request just sent: the channel or the answer may come first
        kAnswerArrived,   // the answer is in: the channel is taken without a wait when it is there
        kWaitForChannel,  // the answer was read: only the channel is awaited
    };

    // Waits for the server's connection and checks it; on success the
    // session owns it as its second channel and the listener is closed.
    // Unless only the channel is awaited, data on the command connection
    // (the verdict) ends the wait first: `*commandFirst` is then true,
    // nothing is accepted, and the caller reads the verdict and may wait
    // again. Every wait of one listener shares the session's time limit.
    // Returns 0, or the error to fail the connect with.
    DWORD Accept(const SessionPin& pin, AcceptStart start, bool* commandFirst);

private:
    // One accept without a wait: 0 when the session has its channel, the
    // error that fails the connect, or nothing when no connection was
    // there to take.
    std::optional<DWORD> TakeConnection(const SessionPin& pin);
    void Close();
    SOCKET listener_ = INVALID_SOCKET;
    ULONGLONG started_ = 0;
    char portText_[kPortTextSize] = {};
};

// Whether a back-connection from `peer` may carry the session's second
// channel: the server's own address and, for rsh, a reserved source port.
bool IsServersBackConnection(const ClientSession& session, const sockaddr* peer, int peerLength);

}  // namespace rsh
