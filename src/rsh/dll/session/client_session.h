// One connection of the library. Sessions live in the SessionTable and are
// reached through client handles; fields are used by the owner thread only,
// except the three that other threads may read or set (status, blocking,
// cancelCount), which are atomic, and the server's refusal text, which any
// thread may read once the connect has ended.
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

#include "frame/last_error.h"
#include "frame/server_message.h"
#include "session/channel.h"
#include "stream/byte_queue.h"
#include "stream/exit_status_state.h"
#include "stream/urgent_state.h"
#include "vmrshv11.h"

namespace rsh {

using EventProc = RSHEVENTPROC;

inline constexpr size_t kHostNameSize = 256;
inline constexpr size_t kUserNameSize = 128;
inline constexpr size_t kSecondNameSize = 128;
inline constexpr size_t kCommandTextSize = 5120;
inline constexpr int kEventSlots = 7;  // RSH_EVENT_CONNECT (bit 0) to RSH_EVENT_STDERR (bit 6)

struct SharedBackListener;  // protocol/shared_back_listener.h

struct ClientSession {
    // Identity: the handle, its slot, the thread that owns it.
    HCLIENT handle = 0;
    DWORD slot = 0;
    DWORD ownerThreadId = 0;

    // What the connection was opened with.
    char hostName[kHostNameSize]{};
    char userName[kUserNameSize]{};
    char secondName[kSecondNameSize]{};  // password for rexec: wiped on release
    char commandText[kCommandTextSize]{};
    DWORD options = 0;
    INTERNET_ADDRESS remoteAddress{};
    DWORD remotePort = 0;
    LONG timeout = RSH_TIMEOUT;

    // State that other threads may read or set.
    std::atomic<LONG> status{RSH_STATUS_UNUSED};
    std::atomic<LONG> blocking{0};
    // RshCancel counts here; an operation notes the count when it begins
    // (stream/operation_clock.h) and every wait of it ends once the count
    // moved on, so one cancel ends all the waits in progress and none that
    // start later.
    std::atomic<ULONG> cancelCount{0};
    LONG authenticated = 0;
    LONG connected = 0;

    // The two connections. The second channel (RSH_OPTION_STDERR) has no
    // socket when the session has none; its notifications come to the same
    // window with the same message, told apart by the socket value.
    Channel command;
    Channel second;

    // Notification mode and events (events/).
    HWND notifyWindow = nullptr;
    HWND eventWindow = nullptr;
    WNDPROC prevWindowProc = nullptr;
    UINT notifyMessage = 0;
    UINT eventMessage = 0;
    UINT eventMask = 0;
    LONG eventsFrozen = 0;
    LONG inEventHandler = 0;
    EventProc eventProcs[kEventSlots]{};
    ULONGLONG eventParams[kEventSlots]{};
    // A connect was issued on the socket: from then on the socket library may
    // have notifications for it on their way to the window.
    bool connectIssued = false;

    // Notification mode (protocol/handshake.cpp): an asynchronous connect
    // is under way from RshAsyncConnectA's return to its RSH_EVENT_CONNECT;
    // meanwhile the command's stream is not the application's. The request
    // is sent and the exchange not yet over while answerPending is set; the
    // server's verdict was an acceptance read before its connection back
    // when channelAwaited is. The second channel's listener (if any) waits
    // here, indexed by its socket for its FD_ACCEPT, and the thread's answer
    // clock bounds the whole wait (protocol/answer_clock.cpp): when it runs
    // out, by the tick count; channelEnded brings it near when the second
    // channel ends before the verdict. A connect that failed keeps its error
    // (a message id) for the calls made on the session afterwards.
    bool exchangeOpen = false;
    bool answerPending = false;
    bool channelAwaited = false;
    bool channelEnded = false;
    SOCKET answerListener = INVALID_SOCKET;
    // A windowless session may wait on its thread's shared listener instead
    // (protocol/shared_back_listener.h), until its channel comes.
    SharedBackListener* sharedListener = nullptr;
    ULONGLONG answerDeadline = 0;
    DWORD connectError = 0;
    // The refusal text the server sent this session's connect
    // (frame/server_message.h): the length is stored after the text.
    char serverMessage[kServerMessageLength + 1]{};
    std::atomic<int> serverMessageLength{0};
    // The window procedure's half of such an exchange leaves the socket's
    // notifications on; its transfers meanwhile wait as blocking ones do.
    bool exchangeWaits = false;

    // Sessions without a window, opened with RSH_OPTION_NOWAIT
    // (events/poll.cpp): the connect and the exchange go on inside RshPoll,
    // their transfers never wait, and the end of the exchange (with a
    // time-out, if that ended it) waits in pollReport to be reported once.
    // The event of RshGetEventHandle, made on first use, is signalled while
    // RshPoll would report something.
    bool windowless = false;
    UINT pollReport = 0;
    DWORD pollReportError = 0;
    HANDLE pollEvent = nullptr;

    // Bytes of the command's stream the library took before the application
    // asked for them: what a failed search took (read first), and a search's
    // copy of bytes still in the socket.
    ByteQueue kept;
    ByteQueue lookahead{ByteQueue::Memory::kKeep};
    // The rlogin control channel (stream/urgent_data.h). Output read ahead
    // to an urgent mark waits in `kept`.
    UrgentState urgent;

    // The record's own life (session/session_table.h).
    std::atomic<LONG> refs{1};
    std::atomic<LONG> released{0};  // taken out of the table
    ClientSession* nextDraining = nullptr;  // release drains (events/release_drain.cpp)

    // RSH_OPTION_EXITSTATUS: the marker of this session's status line and
    // what the reads have seen of it (stream/exit_status_filter.h).
    ExitStatusState exitStatus;
};

}  // namespace rsh

namespace rsh {

// Whether the session takes urgent data (rlogin's control bytes): every
// rlogin session, and any that set a window size.
inline bool TakesUrgentData(const ClientSession& session) { return session.urgent.control.enabled(); }

// Whether the session's transfers wait within its limit: blocking mode (a
// windowless session's never do), and the exchange's own transfers, which
// the socket library has announced, should the bytes not be there after all.
inline bool TransfersWait(const ClientSession& session) {
    return session.exchangeWaits || (session.notifyWindow == nullptr && !session.windowless);
}

inline Channel& ChannelOf(ClientSession& session, ChannelId id) {
    return id == ChannelId::kCommand ? session.command : session.second;
}

// Why the command's stream and the second channel are not the caller's: an
// asynchronous connect still under way (vmErrorNotConnected), or the error
// that ended it, as message ids. 0 when they are; the exchange's own
// transfers always pass.
inline DWORD StreamUnavailable(const ClientSession& session) {
    if (session.exchangeWaits) {
        return 0;
    }
    return session.exchangeOpen ? ErrorId(vmErrorNotConnected) : session.connectError;
}

}  // namespace rsh
