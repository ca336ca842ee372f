// Urgent (out-of-band) data on sessions that take it: those that called
// RshSetWindowSize, and every rlogin session. Their waits and the window
// procedure watch for it, the byte is read out of band and acted on as an
// rlogin control byte, and the output in front of its mark is read ahead (or
// dropped, for a flush) so that the stream never shows an urgent byte.
//
// Every other session keeps the socket calls it always made: none of this
// runs for it.
#pragma once

#include <winsock2.h>

#include "session/client_session.h"
#include "stream/operation_clock.h"

namespace rsh {

// Makes the session take urgent data from now on; in notification mode its
// window hears of it too.
void EnableUrgentData(ClientSession& session);

// A flush whose mark has not arrived yet: drops what output has come in front
// of it, and tells whether some is still to come (the read must wait for
// it, or in notification mode for the next read notification). Never waits.
bool DroppingToMark(ClientSession& session);

// True when an urgent byte waits on the socket (a select that does not wait).
bool UrgentDataWaiting(SOCKET s);

// A receive for a read that does not wait (notification mode) on such a
// session. A receive that starts right at a mark passes the urgent byte, and
// the stack then forgets it; a peek never does. So: peek, look for urgent
// data, and take exactly the bytes the peek showed, which end before any
// mark that arrived meanwhile. Returns the count, 0 at the end of the
// stream, SOCKET_ERROR with the socket library's error, or kUrgentServiced
// when urgent data was acted on instead (the kept bytes may hold output now).
// An urgent byte that is announced but cannot be taken yet reads as "would
// block": the window hears of it again.
inline constexpr int kUrgentServiced = -2;
int ReceiveShortOfMark(ClientSession& session, char* buffer, int length);

// Reads the waiting urgent byte and acts on it: records it, reads ahead to
// its mark (into the kept bytes, at most kReadAheadLimit of them, or nowhere
// for a flush), and sends a window size that became due as far as the
// socket takes it now. Never waits. Safe to call when nothing waits; false
// when no urgent byte could be taken.
bool ServiceUrgentData(ClientSession& session);

// RshIsReadable's wait on such a session: urgent data that arrives within
// `limit` is acted on, and the answer is whether output can be read now.
bool WaitReadableTakingUrgent(ClientSession& session, const timeval* limit);

// True while part of a size message still waits to go out.
inline bool ControlPending(const ClientSession& session) {
    return session.urgent.outgoingSent != session.urgent.outgoingLength;
}

// At most this much output is read ahead to a mark and kept: a server that
// sends urgent bytes faster than the application reads cannot make the
// library hold more. What lies beyond stays in the socket, in order, and is
// read as usual.
inline constexpr size_t kReadAheadLimit = 256 * 1024;

// Sends the size message that is due or half sent. With a clock it waits for
// room within it (a write, which must not pass the message); without one what
// does not fit now stays pending for a later write, write notification or
// wait of a read. Returns 0, or the error (a message id) that stopped it; a
// message the connection failed under is dropped.
DWORD SendDueControl(ClientSession& session, const OperationClock* roomWait = nullptr);

}  // namespace rsh
