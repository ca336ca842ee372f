// What a session opened with RSH_OPTION_EXITSTATUS knows of the status line
// that ends its stream. The command runs wrapped (protocol/exit_status_command.h)
// and its shell prints the marker and $? last; stream/exit_status_filter.h
// takes that line off what RshRead and RshSearchA hand out.
#pragma once

#include <windows.h>

#include <cstddef>

namespace rsh {

// "vmrsh-exit-", 32 hexadecimal digits (128 random bits) and ':'.
inline constexpr size_t kExitMarkerLength = 44;
inline constexpr size_t kExitStatusDigits = 3;  // 0 to 255
// The longest status line: the marker, the digits and its LF.
inline constexpr size_t kExitStatusLineLength = kExitMarkerLength + kExitStatusDigits + 1;

struct ExitStatusState {
    bool enabled = false;
    bool ended = false;  // the stream's end was read
    int status = -1;     // 0 to 255 once the status line was read
    DWORD failure = 0;   // the error (a message id) of a read failure that broke the stream
    char marker[kExitMarkerLength]{};
    // Bytes read from the socket and not handed out yet: `decided` of them,
    // first, are output; the rest (at most one status line) may still turn
    // out to be the status line. Twice a line: a read into a caller's buffer
    // shorter than what is held goes through here.
    char held[2 * kExitStatusLineLength]{};
    size_t heldLength = 0;
    size_t decided = 0;
};

}  // namespace rsh
