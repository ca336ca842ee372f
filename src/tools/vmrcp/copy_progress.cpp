#include "copy_progress.h"

#include <cstdio>

namespace {

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

std::string Size(double bytes) {
    char text[32];
    if (bytes >= 1024.0 * 1024 * 1024) {
        std::snprintf(text, sizeof(text), "%.2f GiB", bytes / (1024.0 * 1024 * 1024));
    } else if (bytes >= 1024.0 * 1024) {
        std::snprintf(text, sizeof(text), "%.1f MiB", bytes / (1024.0 * 1024));
    } else {
        std::snprintf(text, sizeof(text), "%.0f KiB", bytes / 1024.0);
    }
    return text;
}

// The done bytes of the file this thread's copy is on, so that the total
// grows by what each call adds.
thread_local ULONGLONG t_fileDone = 0;

std::atomic<CopyProgress*> g_canceledByConsole{nullptr};

BOOL WINAPI OnConsoleControl(DWORD) {
    if (CopyProgress* progress = g_canceledByConsole.load()) {
        progress->Cancel();
    }
    return TRUE;
}

}  // namespace

CopyProgress::CopyProgress(bool wanted, size_t hosts)
    : shown_(wanted && IsConsole(GetStdHandle(STD_ERROR_HANDLE))), hosts_(hosts), started_(GetTickCount64()) {}

CopyProgress::~CopyProgress() {
    CopyProgress* self = this;
    g_canceledByConsole.compare_exchange_strong(self, nullptr);
}

void CopyProgress::CancelOnConsoleControl() {
    g_canceledByConsole = this;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

BOOL CALLBACK CopyProgress::OnCopy(HCLIENT, ULONGLONG done, ULONGLONG total, LPCSTR name, ULONGLONG param) {
    auto* self = reinterpret_cast<CopyProgress*>(param);
    if (done < t_fileDone || done == 0) {
        t_fileDone = 0;
    }
    self->bytes_ += done - t_fileDone;
    t_fileDone = done;
    if (self->shown_ && self->hosts_ == 1) {
        std::lock_guard<std::mutex> hold(self->lock_);
        self->name_ = name;
        self->fileDone_ = done;
        self->fileTotal_ = total;
        self->Draw(done == total);
    }
    return self->canceled_ ? FALSE : TRUE;
}

void CopyProgress::Tick() {
    if (!shown_) {
        return;
    }
    std::lock_guard<std::mutex> hold(lock_);
    Draw(false);
}

void CopyProgress::Clear() {
    if (shown_ && lastWidth_ > 0) {
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(lastWidth_), "");
        lastWidth_ = 0;
    }
}

void CopyProgress::Draw(bool force) {
    const ULONGLONG now = GetTickCount64();
    if (!force && now - lastDraw_ < 250) {
        return;
    }
    lastDraw_ = now;
    const double seconds = static_cast<double>(now - started_) / 1000.0;
    const double rate = seconds > 0 ? static_cast<double>(bytes_.load()) / seconds : 0;
    char line[160];
    if (hosts_ == 1) {
        const double left = rate > 0 ? static_cast<double>(fileTotal_ - fileDone_) / rate : 0;
        std::snprintf(line, sizeof(line), "%-28.28s %10s of %-10s %7.1f MB/s %4.0f s left", name_.c_str(),
                      Size(static_cast<double>(fileDone_)).c_str(), Size(static_cast<double>(fileTotal_)).c_str(),
                      rate / 1e6, left);
    } else {
        std::snprintf(line, sizeof(line), "hosts %zu of %zu done  %10s  %7.1f MB/s", hostsDone_.load(), hosts_,
                      Size(static_cast<double>(bytes_.load())).c_str(), rate / 1e6);
    }
    const std::string text(line);
    std::fprintf(stderr, "\r%s", text.c_str());
    if (text.size() < lastWidth_) {
        std::fprintf(stderr, "%*s", static_cast<int>(lastWidth_ - text.size()), "");
    }
    std::fflush(stderr);
    lastWidth_ = text.size();
}
