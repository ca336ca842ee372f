// The timed readiness waits of the stream calls.
#pragma once

#include <winsock2.h>

namespace rsh {

enum class WaitFor { kRead, kWrite };

// Waits on one socket: ready only when select reports exactly that socket.
// `limit` null waits without a limit.
bool WaitForSocket(SOCKET s, WaitFor direction, const timeval* limit);

// A session time limit in seconds as a select limit: 0 means no limit (null);
// a negative limit polls once instead of handing select a negative time,
// which some socket libraries treat as "forever".
const timeval* SessionLimit(long seconds, timeval& storage);

}  // namespace rsh
