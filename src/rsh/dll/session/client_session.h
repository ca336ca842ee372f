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

#include "frame/server_message.h"
#include "session/channel.h"
#include "stream/byte_queue.h"
#include "stream/urgent_state.h"
#include "vmrshv11.h"

namespace rsh {

using EventProc = RSHEVENTPROC;

inline constexpr size_t kHostNameSize = 256;
inline constexpr size_t kUserNameSize = 128;
inline constexpr size_t kSecondNameSize = 128;
inline constexpr size_t kCommandTextSize = 5120;
inline constexpr int kEventSlots = 7;  // RSH_EVENT_CONNECT (bit 0) to RSH_EVENT_STDERR (bit 6)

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
    // The window procedure's half of such an exchange leaves the socket's
    // notifications on; its transfers meanwhile wait as blocking ones do.
    bool exchangeWaits = false;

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
};

}  // namespace rsh

namespace rsh {

// Whether the session takes urgent data (rlogin's control bytes): every
// rlogin session, and any that set a window size.
inline bool TakesUrgentData(const ClientSession& session) { return session.urgent.control.enabled(); }

inline Channel& ChannelOf(ClientSession& session, ChannelId id) {
    return id == ChannelId::kCommand ? session.command : session.second;
}

}  // namespace rsh
