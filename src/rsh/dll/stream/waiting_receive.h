// A blocking-mode read that waits inside the receive itself: one overlapped
// receive either finds data at once or stays pending until data, the end of
// the stream, the time limit, RshCancel or a release by another thread.
//
// Under Wine a select followed by a receive costs about twice the round
// trips of one pending receive (the select's poll is an asynchronous
// operation of its own, fetched back before the receive starts), so a
// stream that has to wait for every piece moves at up to half the speed.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>

namespace rsh {

struct ClientSession;
class OperationClock;
enum class WaitOutcome;

// What one channel's waiting receive keeps between calls: the event and
// the overlapped block stay with the session, so no call allocates and a
// receive that must be canceled never refers to a frame that has gone.
struct ReceiveSlot {
    ReceiveSlot() = default;
    ReceiveSlot(const ReceiveSlot&) = delete;
    ReceiveSlot& operator=(const ReceiveSlot&) = delete;
    ~ReceiveSlot() {
        if (event != nullptr) {
            CloseHandle(event);
        }
    }
    WSAOVERLAPPED overlapped{};
    HANDLE event = nullptr;       // manual reset, made by the first use
    std::atomic<bool> busy{false};  // a free-threaded session's second reader waits with select
};

enum class WaitingReceive {
    kDone,         // `count` holds the receive's result (SOCKET_ERROR with the socket library's error)
    kNotReady,     // the wait ended without data: `outcome` says why
    kUnavailable,  // not done here (no overlapped receive, or none kept pending, or the slot is in use):
                   // wait with select
};

// One receive of at most `length` bytes from `s` into `buffer`, waiting
// within what is left of `clock` in slices that look at cancel requests and
// a release of the session. Bytes that arrive while a give-up is under way
// are returned, never dropped.
WaitingReceive ReceiveWaiting(const ClientSession& session, ReceiveSlot& slot, SOCKET s, char* buffer, int length,
                              const OperationClock& clock, int& count, WaitOutcome& outcome);

}  // namespace rsh
