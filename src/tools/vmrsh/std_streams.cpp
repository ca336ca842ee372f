#include "std_streams.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "console_mode.h"
#include "interrupt_forward.h"

namespace {

// A console read that a Ctrl+C cut short ends before the control handler
// has counted it; give the handler a moment.
constexpr DWORD kInterruptSettleMs = 50;

}  // namespace

StandardOutput::StandardOutput(DWORD which) : handle_(GetStdHandle(which)) {}

bool StandardOutput::Write(const char* data, size_t size) {
    while (size > 0 && !failed_) {
        const DWORD chunk = size > 0x100000 ? 0x100000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(handle_, data, chunk, &written, nullptr) || written == 0) {
            error_ = GetLastError();
            // A pipe whose reader has gone reports one of three codes,
            // depending on when it went.
            readerGone_ = error_ == ERROR_NO_DATA || error_ == ERROR_BROKEN_PIPE || error_ == ERROR_PIPE_NOT_CONNECTED;
            failed_ = true;
            break;
        }
        data += written;
        size -= written;
    }
    return !failed_;
}

StandardInput::StandardInput() : handle_(GetStdHandle(STD_INPUT_HANDLE)), console_(IsConsole(handle_)) {}

int StandardInput::Read(char* buffer, int size) {
    if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE) {
        return 0;
    }
    DWORD got = 0;
    for (;;) {
        const unsigned long interrupts = ConsoleInterruptCount();
        if (!ReadFile(handle_, buffer, static_cast<DWORD>(size), &got, nullptr)) {
            // Ctrl+C at the console cuts the read short; it went to the
            // remote command as a signal, and the input goes on.
            if (console_ && GetLastError() == ERROR_OPERATION_ABORTED) {
                continue;
            }
            return 0;  // a broken pipe is the writer's end of the input
        }
        if (console_ && got == 0) {
            Sleep(kInterruptSettleMs);
            if (ConsoleInterruptCount() != interrupts) {
                continue;
            }
        }
        break;
    }
    DWORD mode = 0;
    if (console_ && got > 0 && GetConsoleMode(handle_, &mode) && (mode & ENABLE_LINE_INPUT) != 0) {
        DWORD kept = 0;
        for (DWORD i = 0; i < got; ++i) {
            if (!(buffer[i] == '\r' && i + 1 < got && buffer[i + 1] == '\n')) {
                buffer[kept++] = buffer[i];
            }
        }
        got = kept;
    }
    return static_cast<int>(got);
}

void UseBinaryStandardStreams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}
