// Shared by the stress programs: process figures (handles, sockets, private
// memory), the exports that only some builds of the library have, an
// event window for asynchronous connections, and error names.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <map>
#include <string>

#include "vmrshv11.h"

namespace rshstress {

// What the process holds at one moment.
struct ProcessFigures {
    DWORD handles = 0;         // handle values that GetHandleInformation accepts
    long sockets = 0;          // those of them that getsockopt(SO_TYPE) accepts
    SIZE_T privateBytes = 0;   // commit charge (PROCESS_MEMORY_COUNTERS.PagefileUsage)
};

ProcessFigures MeasureProcess();
// "handles 123 (+0), sockets 4 (+0), private 12.3 MiB (+0.1 MiB)"
std::string DescribeChange(const ProcessFigures& before, const ProcessFigures& after);

// Exports found in VMRSHV11.dll at run time: null while the library is built
// without that feature, so callers can skip with a note instead of failing to
// load.
struct OptionalExports {
    decltype(&RshAsyncConnectA) asyncConnect = nullptr;
    decltype(&RshSearchA) search = nullptr;
    static const OptionalExports& Get();
};

// The bare code of a last-error value (0x80040000 | code), 0 for none.
inline DWORD CodeOf(DWORD lastError) { return lastError & 0xFFFFu; }
// "10060 vmErrorOperationTimeout" style, for tables.
std::string ErrorName(DWORD code);

// A message-only window on the calling thread (no desktop needed) that
// receives the library's event messages; Pump runs the thread's message loop until the connect event
// arrives or the time runs out.
class EventWindow {
public:
    static constexpr UINT kEventMessage = WM_USER + 77;
    EventWindow();
    ~EventWindow();
    EventWindow(const EventWindow&) = delete;
    EventWindow& operator=(const EventWindow&) = delete;
    HWND get() const { return window_; }
    // Runs the message loop until RSH_EVENT_CONNECT arrives for `handle` (then
    // true, with its error code) or `ms` pass.
    bool WaitConnect(HCLIENT handle, int ms, DWORD* errorCode);
    // Events seen so far, by event value.
    const std::map<UINT, int>& counts() const { return counts_; }

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    HWND window_ = nullptr;
    HCLIENT connectHandle_ = INVALID_CLIENT;
    bool connected_ = false;
    DWORD connectError_ = 0;
    std::map<UINT, int> counts_;
};

// Milliseconds since `start`.
long long ElapsedMs(ULONGLONG start);

// A command-line option "--name value" as a number, or `fallback`.
long OptionValue(int argc, char** argv, const char* name, long fallback);

}  // namespace rshstress
