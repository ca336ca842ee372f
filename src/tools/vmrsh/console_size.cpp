#include "console_size.h"

#include "console_mode.h"

namespace {

// A resize shows within this time; reading the console's size is cheap.
constexpr DWORD kWatchIntervalMs = 250;

}  // namespace

ConsoleSizeWatcher::ConsoleSizeWatcher(HCLIENT client)
    : client_(client), output_(GetStdHandle(STD_OUTPUT_HANDLE)) {
    if (client == INVALID_CLIENT || output_ == nullptr || output_ == INVALID_HANDLE_VALUE || !IsConsole(output_) || !Update()) {
        return;
    }
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stop_ != nullptr) {
        thread_ = CreateThread(nullptr, 0, Watch, this, 0, nullptr);
    }
}

ConsoleSizeWatcher::~ConsoleSizeWatcher() {
    if (thread_ != nullptr) {
        SetEvent(stop_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    if (stop_ != nullptr) {
        CloseHandle(stop_);
    }
}

DWORD WINAPI ConsoleSizeWatcher::Watch(LPVOID self) {
    auto* watcher = static_cast<ConsoleSizeWatcher*>(self);
    while (WaitForSingleObject(watcher->stop_, kWatchIntervalMs) == WAIT_TIMEOUT) {
        watcher->Update();
    }
    return 0;
}

// The visible window, not the scroll-back buffer, is the terminal's size.
bool ConsoleSizeWatcher::Update() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(output_, &info)) {
        return false;
    }
    const SHORT rows = static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1);
    const SHORT columns = static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1);
    if (rows != rows_ || columns != columns_) {
        rows_ = rows;
        columns_ = columns;
        // The pixel size is not known to a console program: 0, as rlogin
        // clients on terminals without it send.
        RshSetWindowSize(client_, rows, columns, 0, 0);
    }
    return true;
}
