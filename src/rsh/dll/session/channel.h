// One connection of a session: the command's stream, or the second channel
// (the command's standard error in, signal bytes out). Everything that
// belongs to one socket lives in its channel record, so a transfer picks its
// channel once and never asks "which socket" again.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>

#include "stream/waiting_receive.h"

namespace rsh {

inline constexpr int kHeldNotificationCodes = 6;  // FD_READ (bit 0) to FD_CLOSE (bit 5)

enum class ChannelId { kCommand, kStderr };

// Whether blocking transfers that wait with select (writes, and the reads of
// sessions that take urgent data) try the socket before they wait, per
// direction. A read whose data was there is one call; one that has to wait
// is two when it waits first and three when a try came first, so after a
// try that would have blocked the next transfers wait first, for a run that
// doubles each time (up to kMaxWaitFirstRun) until a try pays again. Neither
// a stream that flows nor one that always waits pays more than it must
// (about two calls a read at worst). Atomics: free-threaded sessions may
// transfer from several threads; a lost update only costs a socket call.
inline constexpr unsigned kMaxWaitFirstRun = 64;
struct TransferHint {
    explicit TransferHint(unsigned waitFirstAtStart) : waitFirst(waitFirstAtStart) {}
    std::atomic<unsigned> waitFirst;  // transfers that still wait first
    std::atomic<unsigned> run{0};     // length of the last wait-first run
};

struct Channel {
    // The verdict read waits first (the server's answer is a round trip
    // away), and so does standard error, which comes seldom.
    Channel() = default;

    SOCKET socket = INVALID_SOCKET;
    TransferHint readHint{1};
    TransferHint writeHint{0};
    // Blocking-mode reads that wait do so inside one overlapped receive.
    ReceiveSlot receive;
    // Notifications held while the session's events are frozen: the FD_*
    // codes, and the socket error of each held code, by bit.
    UINT heldCodes = 0;
    WORD heldErrors[kHeldNotificationCodes]{};
    // Our sending side was shut (RshEndInput): the close need not.
    bool sendShut = false;
    // A read met the end the server sent: the close need not leave the
    // connection in TIME_WAIT (session/session_table.cpp).
    bool ended = false;
};

}  // namespace rsh
