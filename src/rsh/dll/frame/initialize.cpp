// RshInitializeA / RshUninitialize: counted start and balanced tear-down.
#include <cstring>

#include "events/notify_window.h"
#include "events/release_drain.h"
#include "frame/last_error.h"
#include "frame/library_state.h"
#include "frame/os_version.h"
#include "net/socket_startup.h"
#include "session/session_table.h"
#include "trace/trace_bridge.h"
#include "vmrshv11.h"

namespace {

constexpr DWORD kStartupBit = RSH_INIT_STARTUP;
constexpr char kDescription[] = "Velmora Remote Command Library";

// RshInitializeA accepts only records whose dwSize equals this size, so a changed layout would
// turn away callers built with the old one.
static_assert(sizeof(INITDATAA) == 168);
static_assert(offsetof(INITDATAA, dwReserved1) == 24);
static_assert(offsetof(INITDATAA, szDescription) == 40);

void FillRecord(INITDATAA* record) {
    record->dwVersionMajor = 11;
    record->dwVersionMinor = 0;
    record->dwVersionBuild = 2218;
    record->dwOptions = 0;
    record->dwReserved1 = 0;
    record->dwReserved2 = 0;
    lstrcpynA(record->szDescription, kDescription, RSH_DESCRIPTION_LENGTH);
}

// Runs under the library lock with initCount already 0, so StartReleaseDrain refuses new drains.
// The windows are restored first, which is why EndReleaseDrains gets null and drops the remaining
// records without unbinding them.
void TearDown() {
    rsh::RestoreAllWindows();
    rsh::ReleaseAllSessions();
    rsh::EndReleaseDrains(nullptr);
    rsh::DisableTraceOnce();
    // A call still holding a session (a callback that shuts the library
    // down) closes its socket when it returns; the socket library must still
    // be there then, or the close would hit whatever socket the system has
    // handed that value to since.
    rsh::WhenNoSessionRecords([] { rsh::SocketCleanup(); });
}

}  // namespace

extern "C" BOOL RSHAPI RshInitializeA(LPCSTR /*lpszReserved*/, ULONG_PTR dwReserved) {
    auto* record = reinterpret_cast<INITDATAA*>(dwReserved);
    if (record != nullptr && record->dwSize == 0) {
        record = nullptr;
    }
    if (rsh::g_frame.moduleHandle.load() == nullptr) {
        rsh::ProcessAttach(nullptr);
    }

    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = rsh::kOsVersionInfoSize;
    if (rsh::QueryOsVersion(&version) && version.dwMajorVersion < 6) {
        rsh::SetLastErrorId(rsh::ErrorId(vmErrorInvalidVersion));
        return FALSE;
    }

    rsh::LibraryLockGuard lock;
    bool startup = true;
    if (record != nullptr) {
        if (record->dwSize != sizeof(INITDATAA)) {
            rsh::SetLastErrorId(rsh::ErrorId(vmErrorInvalidParameter));
            return FALSE;
        }
        const DWORD mode = record->dwOptions;
        FillRecord(record);
        startup = mode == 0 || (mode & kStartupBit) != 0;
    }
    if (startup) {
        const int code = rsh::SocketStartup();
        if (code != 0) {
            rsh::SetLastErrorId(rsh::ErrorId(static_cast<DWORD>(code)));
            return FALSE;
        }
        if (record != nullptr) {
            record->dwReserved2 = reinterpret_cast<ULONG_PTR>(&rsh::g_socketLibrary.wsaData);
        }
        ++rsh::g_frame.initCount;
    }
    rsh::SetLastErrorId(0);
    return TRUE;
}

extern "C" VOID RSHAPI RshUninitialize(VOID) {
    {
        rsh::LibraryLockGuard lock;
        // The first test keeps a surplus call from taking the count below 0. After two counted
        // starts, the first call leaves 1 and the second tears down.
        if (rsh::g_frame.initCount > 0 && --rsh::g_frame.initCount == 0) {
            TearDown();
        }
    }
    // Counterpart of the ProcessAttach(nullptr) in RshInitializeA, run after the lock's scope has
    // ended.
    if (rsh::g_frame.moduleHandle.load() == nullptr) {
        rsh::ProcessDetach();
    }
}
