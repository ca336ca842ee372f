// Test doubles of the trace library record every call they receive, as one
// text line each, in a log kept in memory that tests read back through the
// extra exports RecordingGetLog / RecordingClearLog / RecordingSetResults.
// Loads and version queries are also counted in the process environment
// (VMTRC_TEST_LOADS, VMTRC_TEST_VERSION_QUERIES), which outlives a library
// that the loader rejects and unloads again.
#pragma once

#include <windows.h>

#include <string>

namespace vmtrc {

void RecordLine(const std::string& line);
void NoteVersionQuery(DWORD size);
int RecordedStartResult();
int RecordedStopResult();

}  // namespace vmtrc
