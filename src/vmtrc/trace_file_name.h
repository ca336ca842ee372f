// Which file a TraceStart call records into.
#pragma once

#include <windows.h>

#include <string>

namespace vmtrc {

inline constexpr wchar_t kDefaultFileName[] = L"VMTRCV11.log";

// The full path for `name`: a null or empty name means VMTRCV11.log in the
// temporary-files folder. The name is read as UTF-8 when it is valid UTF-8
// (the wide entry point of the remote-command library passes UTF-8) and in
// the ANSI code page otherwise. With TRACE_PROCESS the process id is put in
// front of the extension ("trace.log" becomes "trace.1234.log"). Empty when
// no path can be made.
std::wstring TraceFilePath(const char* name, DWORD flags);

}  // namespace vmtrc
