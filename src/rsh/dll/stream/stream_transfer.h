// The one way bytes move over a session's connection: the stream exports,
// the request/verdict exchange and anything else inside the library that
// reads or writes the command's stream go through it, on a session the
// caller has found and pinned once.
#pragma once

#include <windows.h>

#include "session/session_table.h"
#include "stream/operation_clock.h"

namespace rsh {

enum class Direction { kRead, kWrite };

// One receive or send of at most `length` (> 0) bytes on one channel of the
// pinned session, in its present mode: in blocking mode within `clock`
// (cancel requests made after it began end the waits, as does a release by
// another thread); in notification mode without a wait. Sets `blocking` and
// `status` for its duration. Bytes a failed search kept are the caller's
// business. Returns the count (0: the server closed the stream) or
// RSH_ERROR with the last error.
INT TransferOnSession(const SessionPin& pin, Direction direction, char* buffer, INT length, ChannelId channel,
                      const OperationClock& clock);
// The same as an operation of its own, with the session's limit.
inline INT TransferOnSession(const SessionPin& pin, Direction direction, char* buffer, INT length,
                             ChannelId channel = ChannelId::kCommand) {
    return TransferOnSession(pin, direction, buffer, length, channel, OperationClock::Begin(*pin));
}

// The same for the whole of `length` bytes, continuing short sends as one
// operation (each send with the whole limit): a write whose remainder is
// lost would corrupt a request. True when all went out.
bool WriteAllOnSession(const SessionPin& pin, const char* bytes, INT length,
                       ChannelId channel = ChannelId::kCommand);

}  // namespace rsh
