// The TRACE_* flags of RshEnableTrace, as this library reads them.
#pragma once

#include <windows.h>

#include <string>

namespace vmtrc {

inline constexpr DWORD kTraceError = 0x0001;    // failed calls only
inline constexpr DWORD kTraceWarning = 0x0002;  // failed calls and warnings
inline constexpr DWORD kTraceHexDump = 0x0004;  // dump the bytes sent and received
inline constexpr DWORD kTraceProcess = 0x1000;  // one file per process

enum class Level { Info, Warning, Error };

// Whether a call of `level` is written under `flags`.
bool LevelWanted(DWORD flags, Level level);

const char* LevelLabel(Level level);

// "0x00000005 (ERROR|HEXDUMP)".
void AppendFlags(std::string& out, DWORD flags);

}  // namespace vmtrc
