// Cost of one socket-notification lookup and of one dispatched event with 1,
// 100, 1,000 and 10,000 live sessions. The window procedure finds the session
// by socket for every notification, so both figures must stay flat as the
// table grows. The sessions carry stand-in socket values: the measured paths
// make no socket call, and the figures are the library's own work.
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "events/notify_window.h"
#include "frame/library_state.h"
#include "session/session_table.h"
#include "vmrshv11.h"

namespace {

constexpr UINT kNotification = 9215;
constexpr int kLookups = 200000;
constexpr int kEvents = 50000;

long g_events = 0;

VOID CALLBACK CountEvent(HCLIENT, UINT, DWORD, ULONG_PTR) { ++g_events; }

SOCKET StandInSocket(size_t index) { return static_cast<SOCKET>(0x7F000000u + 4 * index); }

template <typename F>
double NanosecondsPer(int count, F f) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        f();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::nano>(elapsed).count() / count;
}

bool Measure(size_t liveSessions, HWND window) {
    if (!RshInitializeA(nullptr, 0)) {
        return false;
    }
    std::vector<HCLIENT> sessions;
    for (size_t i = 0; i < liveSessions; ++i) {
        const HCLIENT handle = rsh::AllocateSession();
        if (handle == INVALID_CLIENT) {
            return false;
        }
        rsh::SetSessionSocket(*rsh::SessionPin::Owned(handle).get(), StandInSocket(i));
        sessions.push_back(handle);
    }
    // The last session sits in the highest slot: the worst case of a scan.
    const HCLIENT measured = sessions.back();
    const SOCKET socket = StandInSocket(liveSessions - 1);
    rsh::SetNotificationMode(*rsh::SessionPin::Owned(measured), window, kNotification);
    RshRegisterEvent(measured, RSH_EVENT_READ, CountEvent, 0);

    const double lookup = NanosecondsPer(kLookups, [&] {
        rsh::SessionPin pin = rsh::SessionPin::BySocket(socket);
        if (!pin) std::abort();
    });
    g_events = 0;
    const double dispatch = NanosecondsPer(kEvents, [&] {
        SendMessageA(window, kNotification, static_cast<WPARAM>(socket), MAKELONG(FD_READ, 0));
    });
    if (g_events != kEvents) {
        std::printf("only %ld of %d events arrived\n", g_events, kEvents);
        return false;
    }
    std::printf("%8zu sessions   lookup by socket %8.0f ns   notification to callback %8.0f ns\n", liveSessions,
                lookup, dispatch);

    // No socket to close behind the stand-in values.
    for (HCLIENT handle : sessions) {
        rsh::SetSessionSocket(*rsh::SessionPin::Owned(handle).get(), INVALID_SOCKET);
    }
    RshUninitialize();
    return true;
}

}  // namespace

int main() {
    rsh::ProcessAttach(GetModuleHandleA(nullptr));
    HWND window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (window == nullptr) {
        return 1;
    }
    std::printf("notification lookup and event dispatch (one session bound to a message-only window)\n");
    for (size_t live : {1, 100, 1000, 10000}) {
        if (!Measure(live, window)) {
            std::printf("failed with %zu sessions: 0x%08lx\n", live, RshGetLastError());
            return 1;
        }
    }
    DestroyWindow(window);
    return 0;
}
