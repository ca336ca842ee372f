// The one way bytes move over a session's connection: the stream exports,
// the request/verdict exchange and anything else inside the library that
// reads or writes the command's stream go through it, on a session the
// caller has found and pinned once.
#pragma once

#include <windows.h>

#include "session/session_table.h"

namespace rsh {

enum class Direction { kRead, kWrite };
// The command's stream, or the second channel (standard error in, signal
// bytes out) of a session opened with RSH_OPTION_STDERR.
enum class Channel { kCommand, kStderr };

// One receive or send of at most `length` (> 0) bytes on the pinned session,
// in its present mode: in blocking mode within the session's time limit per
// wait, honouring RshCancel and a release by another thread; in notification
// mode without a wait. Sets `blocking` and `status` for its duration. Does
// not clear a pending cancel request: the caller decides where an operation
// begins. Bytes a failed search kept are the caller's business. Returns the
// count (0: the server closed the stream) or RSH_ERROR with the last error.
// On the second channel the same rules apply to its own socket.
INT TransferOnSession(const SessionPin& pin, Direction direction, char* buffer, INT length,
                      Channel channel = Channel::kCommand);

// The same for the whole of `length` bytes, continuing short sends: a write
// whose remainder is lost would corrupt a request. True when all went out.
bool WriteAllOnSession(const SessionPin& pin, const char* bytes, INT length, Channel channel = Channel::kCommand);

}  // namespace rsh
