// RSH_OPTION_EXITSTATUS on the reading side: the stream of such a session
// ends with the status line its command's shell printed (the session's
// marker, the status and a LF; protocol/exit_status_command.h). The reads
// here hand out everything before it and take the line off, so no byte of it
// reaches the application, wherever the reads happen to cut the stream.
//
// Bytes that may begin the status line are held back (at most one line's
// worth) until the stream shows what they are: more output, or its end. The
// bytes a failed search kept stay in `kept`, already without the line, and
// come first, as on every session.
#pragma once

#include <windows.h>

#include "session/session_table.h"
#include "stream/operation_clock.h"
#include "stream/global_bytes.h"
#include "stream/search_matcher.h"

namespace rsh {

// RshRead's read on such a session, after the kept bytes: at most `length`
// (> 0) bytes of output into `buffer`, 0 at the stream's end, RSH_ERROR with
// the last error. Never writes past `length` bytes.
INT ReadWithoutStatusLine(const SessionPin& pin, char* buffer, INT length);

// RshSearchA's reading on such a session: reads output (the kept bytes
// first) into `bytes` up to and including the end of the match or `limit`
// bytes (0: none), the output behind a match back into the kept bytes.
struct FilteredSearch {
    bool failed = false;
    DWORD error = 0;  // the failure's code
    bool closed = false;  // the stream ended
};
FilteredSearch SearchWithoutStatusLine(const SessionPin& pin, SearchMatcher& matcher, size_t limit,
                                       GlobalBytes& bytes, const OperationClock& operation);

// RshGetExitStatus: the status once the stream has ended; otherwise
// RSH_ERROR with the last error saying why there is none.
INT ExitStatusOf(const ClientSession& session, INT* status);

}  // namespace rsh
