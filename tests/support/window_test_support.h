// Real windows and a bounded message loop for the notification-mode tests:
// message-only windows of the calling thread whose own procedure records
// what reaches it, and an event callback that records what it is given.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "vmrshv11.h"

namespace rshtest {

// The application's event message in these tests (at least WM_USER).
inline constexpr UINT kEventMessage = WM_APP + 7;
// The library's internal socket notification message.
inline constexpr UINT kSocketNotification = 9215;

// One delivery seen by a receiver.
struct Seen {
    enum class By { kCallback, kWindow };
    By by;
    HCLIENT handle;
    UINT event;       // callback: nEventId; window: low word of lParam
    DWORD error;      // callback: dwError; window: high word of lParam
    DWORD lastError;  // RshGetLastError when the receiver ran
    LPARAM lParam;    // window only
};

// Records the deliveries of events; optional hooks run inside the receivers.
class EventLog {
public:
    std::vector<Seen> seen;
    std::function<void(HCLIENT handle, UINT event, DWORD error)> onCallback;
    std::function<void(HCLIENT handle, UINT event)> onWindow;

    // The events in the order they reached `by`.
    std::vector<UINT> events(Seen::By by) const;
    size_t count(Seen::By by, UINT event) const;
    const Seen* first(Seen::By by, UINT event) const;
    std::string describe() const;
};

// The callback for RshRegisterEvent: dwParam is the EventLog.
VOID CALLBACK RecordingCallback(HCLIENT hClient, UINT nEventId, DWORD dwError, ULONG_PTR dwParam);
// Registers RecordingCallback with `log` for `events` (the first six unless told).
INT RegisterAll(HCLIENT handle, EventLog& log, UINT events = 0x3F);

// A message-only window of the calling thread. Its own procedure records
// every message from WM_USER up and WM_NCDESTROY, and hands the event
// message (kEventMessage) to the log.
class TestWindow {
public:
    struct Message {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        WNDPROC procedureThen;  // the window's procedure when the message arrived
    };

    explicit TestWindow(EventLog* log = nullptr);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    HWND get() const { return window_; }
    bool alive() const { return window_ != nullptr; }
    void destroy();
    // The window's own procedure (the class procedure).
    static WNDPROC OwnProcedure();
    WNDPROC currentProcedure() const;
    bool subclassed() const { return currentProcedure() != OwnProcedure(); }

    std::vector<Message> messages;
    std::function<void(const Message&)> onMessage;

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    HWND window_ = nullptr;
    EventLog* log_ = nullptr;
};

// A window of another thread, alive while the object lives.
class ForeignWindow {
public:
    ForeignWindow();
    ~ForeignWindow();
    ForeignWindow(const ForeignWindow&) = delete;
    ForeignWindow& operator=(const ForeignWindow&) = delete;
    HWND get() const { return window_; }
    WNDPROC procedure() const;

private:
    std::thread thread_;
    HWND window_ = nullptr;
    std::atomic<bool> ready_{false};
    std::atomic<bool> stop_{false};
};

// The handle of a window that no longer exists.
HWND DestroyedWindow();

// Dispatches the calling thread's messages until `done` holds or `ms` pass.
// `longestDispatchMs`, when given, keeps the longest time one message took:
// how long the thread's other windows (and sessions) were held up.
bool PumpUntil(const std::function<bool()>& done, int ms, long long* longestDispatchMs = nullptr);
void PumpFor(int ms);

// A socket notification as the socket library would post it.
LPARAM Notification(WORD code, WORD error = 0);

// Reads what a notification-mode session has now (never waits): RshRead
// until it returns 0 or fails. `last` and `lastError` get the last call's
// result and RshGetLastError after it.
std::string ReadAvailable(HCLIENT h, int* last = nullptr, DWORD* lastError = nullptr);

}  // namespace rshtest
