// One connection of the library. Sessions live in the SessionTable and are
// reached through client handles; fields are used by the owner thread only,
// except the three that other threads may read or set (status, blocking,
// cancelRequested), which are atomic, and the server's refusal text, which
// any thread may read once the connect has ended.
//
// A record is reference counted: the table holds one reference and every
// call in flight (a SessionPin) one more. Releasing a session takes it out of
// the table at once, but the record and its socket go only with the last
// reference, so a call that still waits on it never meets a freed record or
// a socket value the system has handed to a newer session.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>

#include "frame/server_message.h"
#include "stream/byte_queue.h"
#include "stream/urgent_state.h"
#include "stream/waiting_receive.h"
#include "vmrshv11.h"

namespace rsh {

using EventProc = RSHEVENTPROC;

inline constexpr size_t kHostNameSize = 256;
inline constexpr size_t kUserNameSize = 128;
inline constexpr size_t kSecondNameSize = 128;
inline constexpr size_t kCommandTextSize = 5120;
inline constexpr int kEventSlots = 7;  // RSH_EVENT_CONNECT (bit 0) to RSH_EVENT_STDERR (bit 6)
inline constexpr int kHeldNotificationCodes = 6;  // FD_READ (bit 0) to FD_CLOSE (bit 5)

// See ClientSession::readHint. Atomics: free-threaded sessions may transfer
// from several threads; a lost update only costs a socket call.
inline constexpr unsigned kMaxWaitFirstRun = 64;
struct TransferHint {
    explicit TransferHint(unsigned waitFirstAtStart) : waitFirst(waitFirstAtStart) {}
    std::atomic<unsigned> waitFirst;  // transfers that still wait first
    std::atomic<unsigned> run{0};     // length of the last wait-first run
};

struct ClientSession {
    HCLIENT handle = 0;
    DWORD slot = 0;
    DWORD ownerThreadId = 0;
    SOCKET socket = INVALID_SOCKET;
    HWND notifyWindow = nullptr;
    HWND eventWindow = nullptr;
    WNDPROC prevWindowProc = nullptr;
    UINT notifyMessage = 0;
    UINT eventMessage = 0;
    UINT eventMask = 0;
    UINT pendingEvents = 0;
    WORD pendingErrors[kHeldNotificationCodes]{};  // socket error of each held code, by bit
    char hostName[kHostNameSize]{};
    char userName[kUserNameSize]{};
    char secondName[kSecondNameSize]{};  // password for rexec: wiped on release
    char commandText[kCommandTextSize]{};
    DWORD options = 0;
    INTERNET_ADDRESS remoteAddress{};
    DWORD remotePort = 0;
    std::atomic<LONG> status{RSH_STATUS_UNUSED};
    LONG timeout = RSH_TIMEOUT;
    LONG authenticated = 0;
    std::atomic<LONG> blocking{0};
    std::atomic<LONG> cancelRequested{0};
    LONG connected = 0;
    LONG eventsFrozen = 0;
    LONG inEventHandler = 0;
    EventProc eventProcs[kEventSlots]{};
    ULONGLONG eventParams[kEventSlots]{};
    ByteQueue kept;  // bytes a failed search took from the stream: read first
    ByteQueue lookahead{ByteQueue::Memory::kKeep};  // a search's copy of bytes still in the socket
    // The rlogin control channel (stream/urgent_data.h). Output read ahead
    // to an urgent mark waits in `kept`.
    UrgentState urgent;

    // Whether blocking transfers that wait with select (writes, and the
    // reads of sessions that take urgent data) try the socket before they
    // wait, per direction. A read whose data was there is one call; one that has to
    // wait is two when it waits first and three when a try came first, so
    // after a try that would have blocked the next transfers wait first, for
    // a run that doubles each time (up to kMaxWaitFirstRun) until a try pays
    // again. Neither a stream that flows nor one that always waits pays more
    // than it must (about two calls a read at worst). The verdict read
    // waits first: the server's answer is a round trip away.
    TransferHint readHint{1};
    TransferHint writeHint{0};
    // Blocking-mode reads that wait do so inside one overlapped receive
    // (stream/waiting_receive.h), one slot per channel.
    ReceiveSlot commandReceive;
    ReceiveSlot stderrReceive;
    // A connect was issued on the socket: from then on the socket library may
    // have notifications for it on their way to the window.
    bool connectIssued = false;

    // The second channel (RSH_OPTION_STDERR): the command's standard error
    // from the server, signal bytes to it. INVALID_SOCKET when the session
    // has none. Its notifications come to the same window with the same
    // message, told apart by the socket value.
    SOCKET stderrSocket = INVALID_SOCKET;
    TransferHint stderrReadHint{1};  // standard error comes seldom: wait first
    TransferHint stderrWriteHint{0};
    UINT pendingStderr = 0;  // FD_READ / FD_CLOSE held while frozen
    WORD pendingStderrError = 0;

    // Notification mode: the request is sent and the server's answer not yet
    // read (protocol/handshake.cpp). Meanwhile the second channel's listener
    // (if any) waits here, and the thread's answer clock bounds the wait
    // (protocol/answer_clock.cpp): when it runs out, by the tick count.
    bool answerPending = false;
    SOCKET answerListener = INVALID_SOCKET;
    ULONGLONG answerListenerStarted = 0;
    ULONGLONG answerDeadline = 0;
    // The refusal text the server sent this session's connect
    // (frame/server_message.h): the length is stored after the text.
    char serverMessage[kServerMessageLength + 1]{};
    std::atomic<int> serverMessageLength{0};
    // RshEndInput shut the sending side: the close need not.
    bool inputEnded = false;
    // A read met the end the server sent on the second channel: the close
    // need not leave the connection in TIME_WAIT (session/session_table.cpp).
    bool stderrEnded = false;
    // The window procedure's half of such an exchange leaves the socket's
    // notifications on; its transfers meanwhile wait as blocking ones do.
    bool exchangeWaits = false;

    std::atomic<LONG> refs{1};
    std::atomic<LONG> released{0};  // taken out of the table
    ClientSession* nextDraining = nullptr;  // release drains (events/release_drain.cpp)
};

}  // namespace rsh
