// RshEnableTraceW: the trace file name reaches the trace library as UTF-8.
#include "frame/wide_text.h"
#include "trace/trace_bridge.h"
#include "vmrshv11.h"

extern "C" INT RSHAPI RshEnableTraceW(LPCWSTR lpszTraceFile, DWORD dwTraceFlags) {
    return rsh::EnableTrace(rsh::Utf8FromWide(lpszTraceFile).get(), dwTraceFlags);
}
