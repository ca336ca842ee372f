#include "window_test_support.h"

#include "first_window.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace rshtest {
namespace {

constexpr char kClassName[] = "RshEventsTestWindow";

// Initialized for its side effect during static initialization; nothing here reads the value,
// hence maybe_unused.
[[maybe_unused]] const bool kFirstWindowMade = MakeFirstWindowEarly();

ATOM RegisterTestClass() {
    // The static local registers the class once per process, since a second registration under the
    // same name would fail. Later calls get the first result, even a 0.
    static const ATOM atom = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = TestWindow::OwnProcedure();
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = kClassName;
        return RegisterClassA(&windowClass);
    }();
    return atom;
}

const char* Name(Seen::By by) { return by == Seen::By::kCallback ? "callback" : "window"; }

}  // namespace

std::vector<UINT> EventLog::events(Seen::By by) const {
    std::vector<UINT> result;
    for (const Seen& s : seen) {
        if (s.by == by) {
            result.push_back(s.event);
        }
    }
    return result;
}

size_t EventLog::count(Seen::By by, UINT event) const {
    size_t n = 0;
    for (const Seen& s : seen) {
        n += s.by == by && s.event == event ? 1 : 0;
    }
    return n;
}

// The pointer refers into `seen`, so the next recorded delivery may invalidate it.
const Seen* EventLog::first(Seen::By by, UINT event) const {
    for (const Seen& s : seen) {
        if (s.by == by && s.event == event) {
            return &s;
        }
    }
    return nullptr;
}

std::string EventLog::describe() const {
    std::string text;
    char line[128];
    for (const Seen& s : seen) {
        std::snprintf(line, sizeof line, "  %s: handle %llu event %u error 0x%lx\n", Name(s.by),
                      static_cast<unsigned long long>(s.handle), s.event, static_cast<unsigned long>(s.error));
        text += line;
    }
    return text.empty() ? "  (nothing)\n" : text;
}

VOID CALLBACK RecordingCallback(HCLIENT hClient, UINT nEventId, DWORD dwError, ULONG_PTR dwParam) {
    auto* log = reinterpret_cast<EventLog*>(dwParam);
    // The last error is stored before the hook runs, because calls made by the hook could change
    // it.
    log->seen.push_back({Seen::By::kCallback, hClient, nEventId, dwError, RshGetLastError(), 0});
    if (log->onCallback) {
        log->onCallback(hClient, nEventId, dwError);
    }
}

INT RegisterAll(HCLIENT handle, EventLog& log, UINT events) {
    return RshRegisterEvent(handle, events, RecordingCallback, reinterpret_cast<ULONG_PTR>(&log));
}

TestWindow::TestWindow(EventLog* log) : log_(log) {
    RegisterTestClass();
    window_ = CreateWindowExA(0, kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleA(nullptr),
                              nullptr);
    if (window_ != nullptr) {
        // Set after creation, so messages sent while the window is being created find no object
        // and go unrecorded to DefWindowProcA.
        SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
}

TestWindow::~TestWindow() { destroy(); }

void TestWindow::destroy() {
    if (window_ != nullptr) {
        DestroyWindow(window_);
        window_ = nullptr;
    }
}

WNDPROC TestWindow::OwnProcedure() { return &TestWindow::Procedure; }

WNDPROC TestWindow::currentProcedure() const {
    return reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window_, GWLP_WNDPROC));
}

LRESULT CALLBACK TestWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (self != nullptr && (message >= WM_USER || message == WM_NCDESTROY)) {
        const Message seen{message, wParam, lParam,
                           reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window, GWLP_WNDPROC))};
        self->messages.push_back(seen);
        if (message == kEventMessage && self->log_ != nullptr) {
            // For lParam 0x00020001 the log gets event 1 and error 2.
            self->log_->seen.push_back({Seen::By::kWindow, static_cast<HCLIENT>(wParam), LOWORD(lParam),
                                        HIWORD(lParam), RshGetLastError(), lParam});
            if (self->log_->onWindow) {
                self->log_->onWindow(static_cast<HCLIENT>(wParam), LOWORD(lParam));
            }
        }
        if (self->onMessage) {
            self->onMessage(seen);
        }
        if (message == WM_NCDESTROY) {
            // The handle dies with this message; clearing it keeps destroy() from using it again.
            self->window_ = nullptr;
        }
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

namespace {

HWND NewMessageOnlyWindow() {
    return CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

}  // namespace

ForeignWindow::ForeignWindow() {
    // Windows lets only the creating thread destroy a window, so this thread does both and sleeps
    // in between.
    thread_ = std::thread([this] {
        window_ = NewMessageOnlyWindow();
        ready_ = true;
        while (!stop_) {
            Sleep(5);
        }
        DestroyWindow(window_);
    });
    while (!ready_) {
        Sleep(1);
    }
}

ForeignWindow::~ForeignWindow() {
    stop_ = true;
    thread_.join();
}

WNDPROC ForeignWindow::procedure() const {
    return reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window_, GWLP_WNDPROC));
}

HWND DestroyedWindow() {
    HWND window = NewMessageOnlyWindow();
    DestroyWindow(window);
    return window;
}

bool PumpUntil(const std::function<bool()>& done, int ms, long long* longestDispatchMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            const auto start = std::chrono::steady_clock::now();
            DispatchMessageA(&msg);
            if (longestDispatchMs != nullptr) {
                const long long took = std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start).count();
                *longestDispatchMs = std::max(*longestDispatchMs, took);
            }
            if (done()) {
                return true;
            }
        }
        if (done()) {
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<long long>(left.count(), 50)),
                                  QS_ALLINPUT);
    }
}

void PumpFor(int ms) {
    PumpUntil([] { return false; }, ms);
}

// Notification(1, 10054) gives 0x27460001.
LPARAM Notification(WORD code, WORD error) { return static_cast<LPARAM>(MAKELONG(code, error)); }

std::string ReadAvailable(HCLIENT h, int* last, DWORD* lastError) {
    std::string data;
    char buffer[4096];
    for (;;) {
        const int n = RshRead(h, buffer, sizeof buffer);
        if (last != nullptr) *last = n;
        if (lastError != nullptr) *lastError = RshGetLastError();
        if (n <= 0) return data;
        data.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace rshtest
