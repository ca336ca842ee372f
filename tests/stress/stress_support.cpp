/*
 * Measures what the process holds and turns window messages from the library into a call that
 * waits. MeasureProcess combines a walk over handle values with the commit charge, and
 * DescribeChange prints two such results as one line. An EventWindow stores its address in its
 * window so that the static Procedure can find the object; WaitConnect names the handle it wants,
 * pumps messages and reads what Procedure left in the members. Create, wait on and destroy an
 * EventWindow on one thread. The optional exports are looked up once and then kept.
 */
#include "stress_support.h"

#include "first_window.h"

#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rshstress {
namespace {

// Defined for the call in its initializer, which runs during static initialization. Nothing reads
// the value, hence maybe_unused.
[[maybe_unused]] const bool kFirstWindowMade = rshtest::MakeFirstWindowEarly();

// Handle values are multiples of 4 and are handed out lowest first. The
// probe walks them until a long run of free values follows the last one in
// use. (GetProcessHandleCount would be cheaper, but Wine 8 answers 0.)
void CountHandles(ProcessFigures& f) {
    // 0x4000 covers 4096 possible handles. If the last one found is 0x200, the walk goes on to
    // 0x4200; each hit moves that end further, and a handle beyond a longer gap would not be
    // counted.
    constexpr ULONG_PTR kFreeRun = 0x4000;
    ULONG_PTR lastInUse = 0;
    for (ULONG_PTR value = 4; value <= lastInUse + kFreeRun; value += 4) {
        DWORD flags = 0;
        if (!GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            continue;
        }
        lastInUse = value;
        ++f.handles;
        int type = 0;
        int length = sizeof type;
        // Only success matters, not the type returned: the call fails for a handle that is not a
        // socket. It also fails for every handle until Winsock has been started, so measure
        // sockets only after that.
        if (getsockopt(static_cast<SOCKET>(value), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) == 0) {
            ++f.sockets;
        }
    }
}

// GetProcAddress's generic pointer as the export's own type; the detour
// through void (*)() is the cast GCC accepts between function types.
template <class Function>
Function ExportOf(HMODULE library, const char* name) {
    // A missing export gives a null pointer, which stays null through both casts, so callers can
    // test for it.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

double Mib(double bytes) { return bytes / (1024.0 * 1024.0); }

}  // namespace

ProcessFigures MeasureProcess() {
    ProcessFigures f;
    CountHandles(f);
    PROCESS_MEMORY_COUNTERS_EX memory{};
    // The structure's size must be filled in before the call. If the call fails, `privateBytes`
    // keeps its initial 0.
    memory.cb = sizeof memory;
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory)) {
        // The commit charge: private bytes on Windows, where both fields hold
        // it; Wine 8 fills only PagefileUsage.
        f.privateBytes = memory.PagefileUsage;
    }
    return f;
}

std::string DescribeChange(const ProcessFigures& before, const ProcessFigures& after) {
    char text[200];
    // Differences are taken between signed values, so a drop prints as (-3). snprintf cuts a line
    // that is too long for `text` instead of writing past it.
    std::snprintf(text, sizeof text, "handles %lu -> %lu (%+ld), sockets %ld -> %ld (%+ld), private %.1f -> %.1f MiB (%+.2f)",
                  static_cast<unsigned long>(before.handles), static_cast<unsigned long>(after.handles),
                  static_cast<long>(after.handles) - static_cast<long>(before.handles), before.sockets, after.sockets,
                  after.sockets - before.sockets, Mib(static_cast<double>(before.privateBytes)),
                  Mib(static_cast<double>(after.privateBytes)),
                  Mib(static_cast<double>(after.privateBytes) - static_cast<double>(before.privateBytes)));
    return text;
}

const OptionalExports& OptionalExports::Get() {
    static const OptionalExports exports = [] {
        OptionalExports e;
        // Finds the library only if it is already loaded, and does not load it. The static keeps
        // the first answer, so a first call made too early would leave both pointers null for the
        // rest of the process.
        if (HMODULE library = GetModuleHandleA("VMRSHV11.dll")) {
            e.asyncConnect = ExportOf<decltype(e.asyncConnect)>(library, "RshAsyncConnectA");
            e.search = ExportOf<decltype(e.search)>(library, "RshSearchA");
        }
        return e;
    }();
    return exports;
}

// Expects the bare code, so pass a last-error value through CodeOf first. 10061 gives "10061
// vmErrorConnectionRefused"; a code not in the table gives just its number.
std::string ErrorName(DWORD code) {
    struct Name {
        DWORD code;
        const char* name;
    };
    static const Name kNames[] = {
        {10001, "vmErrorNotHandleOwner"},     {10004, "vmErrorOperationCanceled"},
        {10014, "vmErrorInvalidParameter"},   {10022, "vmErrorInvalidBuffer"},
        {10035, "vmErrorOperationWouldBlock"}, {10036, "vmErrorOperationInProgress"},
        {10038, "vmErrorInvalidHandle"},      {10053, "vmErrorConnectionAborted"},
        {10054, "vmErrorConnectionReset"},    {10057, "vmErrorNotConnected"},
        {10058, "vmErrorConnectionShutdown"}, {10060, "vmErrorOperationTimeout"},
        {10061, "vmErrorConnectionRefused"},  {11001, "vmErrorInvalidHostName"},
        {12230, "vmErrorAuthenticationFailed"}, {12256, "vmErrorConnectionClosed"},
    };
    for (const Name& n : kNames) {
        if (n.code == code) return std::to_string(code) + " " + n.name;
    }
    return std::to_string(code);
}

EventWindow::EventWindow() {
    // A class name can be registered only once per module, so the static does it for the first
    // window and later ones reuse the atom.
    static const ATOM kClass = [] {
        WNDCLASSA c{};
        c.lpfnWndProc = Procedure;
        c.hInstance = GetModuleHandleA(nullptr);
        c.lpszClassName = "RshStressEventWindow";
        return RegisterClassA(&c);
    }();
    window_ = CreateWindowExA(0, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(kClass)), "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                              nullptr, GetModuleHandleA(nullptr), nullptr);
    // Messages sent during CreateWindowExA arrive before this pointer is set; Procedure then finds
    // null and leaves them to DefWindowProcA.
    if (window_ != nullptr) SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

EventWindow::~EventWindow() {
    if (window_ != nullptr) DestroyWindow(window_);
}

LRESULT CALLBACK EventWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<EventWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (self != nullptr && message == kEventMessage) {
        // The low word of lParam is the event and the high word the error: 0x274C0005 would be
        // event 5 with error 10060.
        const UINT event = LOWORD(static_cast<DWORD>(lParam));
        ++self->counts_[event];
        // Events of every connection are counted above, but only the handle being waited for may
        // end the wait.
        if (event == RSH_EVENT_CONNECT && static_cast<HCLIENT>(wParam) == self->connectHandle_) {
            self->connected_ = true;
            self->connectError_ = HIWORD(static_cast<DWORD>(lParam));
        }
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// True means that the event arrived, not that the connect succeeded; the error code tells that. An
// event posted before this call is not lost, since it stays queued until the loop below dispatches
// it.
bool EventWindow::WaitConnect(HCLIENT handle, int ms, DWORD* errorCode) {
    connectHandle_ = handle;
    connected_ = false;
    const ULONGLONG start = GetTickCount64();
    while (!connected_ && ElapsedMs(start) < ms) {
        // Wakes on input or after 20 ms, so the time limit is still checked when no message comes.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    // A connect event that comes after the wait is then only counted and cannot match a handle.
    connectHandle_ = INVALID_CLIENT;
    if (connected_ && errorCode != nullptr) *errorCode = connectError_;
    return connected_;
}

long long ElapsedMs(ULONGLONG start) { return static_cast<long long>(GetTickCount64() - start); }

long OptionValue(int argc, char** argv, const char* name, long fallback) {
    // The bound leaves room for a value, so a name given as the last argument is ignored and
    // `fallback` applies. Text that is not a number gives 0.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return std::strtol(argv[i + 1], nullptr, 10);
    }
    return fallback;
}

}  // namespace rshstress
