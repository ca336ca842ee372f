// The recording: the open trace file, the active flags, the nesting of
// TraceStart/TraceStop, and the one lock that orders every write.
//
// Nesting: every TraceStart opens a level and every TraceStop closes the
// innermost one, as the remote-command library counts its RshEnableTrace
// and RshDisableTrace calls. The innermost level decides file and flags; a
// stop returns to the file and flags of the level around it, and the last
// stop closes the file. A start whose file cannot be opened still opens a
// level, which keeps recording as before.
#pragma once

#include <windows.h>

#include <string>

#include "request_redaction.h"
#include "trace_flags.h"

namespace vmtrc {

// 1 when recording into the file, 0 when it cannot be opened.
int StartRecording(const char* name, DWORD flags);
// 1 when it was recording, else 0.
int StopRecording();

// Closes every level and the file (the library is being unloaded).
void EndRecording();

// Lock-free check that hooks make first, so that they cost next to nothing
// while nothing is recorded.
bool Recording();

// Held by a hook while it decides what to write and writes it.
class HookScope {
public:
    HookScope();
    ~HookScope();
    HookScope(const HookScope&) = delete;
    HookScope& operator=(const HookScope&) = delete;

    // Recording is still on now that the lock is held.
    bool active() const;
    DWORD flags() const;
    bool Wants(Level level) const { return LevelWanted(flags(), level); }
    bool HexDump() const { return (flags() & kTraceHexDump) != 0; }
    RequestRedaction& redaction();

    // Time, process and thread id and the level, ready for the call's text.
    std::string BeginLine(Level level) const;
    // Writes one record (a line and its dump lines) in a single write.
    void Write(const std::string& record);
};

}  // namespace vmtrc
