// RSH_OPTION_EXITSTATUS on the request side: the command the server runs is
// the caller's command in a subshell of its POSIX shell, followed by an echo
// of a marker random to the session and the subshell's status:
//
//   ( eval 'command' ); echo "vmrsh-exit-<32 hex digits>:$?"
//
// The command is one single-quoted word, each ' in it written '\'', so the
// shell sees exactly the bytes the caller passed, whatever they hold. The
// subshell keeps an "exit" of the command from ending the echo's shell.
#pragma once

#include <windows.h>

#include <cstddef>

#include "stream/exit_status_state.h"

namespace rsh {

// Bytes of the wrapped form of `command`, without its terminator.
size_t ExitStatusCommandLength(LPCSTR command);

// Draws a new marker for `state` from the system's random source and marks
// the session as one that reads a status line. False when no random bytes
// could be had.
bool DrawExitStatusMarker(ExitStatusState& state);

// Writes the wrapped form of `command` with the marker of `state` to `out`,
// terminated; `size` must exceed ExitStatusCommandLength(command).
void WrapForExitStatus(LPCSTR command, const ExitStatusState& state, char* out, size_t size);

}  // namespace rsh
