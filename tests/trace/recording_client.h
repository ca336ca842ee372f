// Reads what a recording test double of the trace library received.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace tracetest {

// The loaded VMTRCV11.DLL, or null.
HMODULE TraceModule();

std::vector<std::string> RecordedLines();
void ClearRecording();
// What the double's TraceStart and TraceStop return from now on.
void SetRecordedResults(int startResult, int stopResult);

// Loads and DllGetVersion calls of test doubles in this process so far.
long LoadCount();
long VersionQueryCount();

// Pointer text as the doubles write it.
std::string PointerText(const void* pointer);

}  // namespace tracetest
