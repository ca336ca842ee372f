#include "frame/error_string.h"
#include "frame/library_state.h"
#include "vmrshv11.h"

namespace {

constexpr DWORD kFormatFlags =
    FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
constexpr int kScratchCapacity = 512;

bool IsTrimmed(char c) { return c == '\r' || c == '\n' || c == ' '; }

}  // namespace

extern "C" INT RSHAPI RshGetErrorStringA(DWORD dwError, LPSTR lpszError, INT nMaxLength) {
    char scratch[kScratchCapacity];
    char* buffer = scratch;
    DWORD capacity = kScratchCapacity;
    if (lpszError != nullptr) {
        if (nMaxLength <= 0) {
            return 0;
        }
        lpszError[0] = '\0';
        buffer = lpszError;
        // A caller's buffer may be as large as it likes.
        capacity = static_cast<DWORD>(nMaxLength < rsh::kMaxFormattedText ? nMaxLength : rsh::kMaxFormattedText);
    }

    // Formatting must not disturb the caller's view of the last error.
    const DWORD systemError = GetLastError();
    if (dwError == 0) {
        dwError = RshGetLastError();
        if (dwError == 0) {
            SetLastError(systemError);
            return 0;
        }
    }

    DWORD n = FormatMessageA(kFormatFlags, rsh::g_frame.moduleHandle.load(), dwError,
                             LANG_USER_DEFAULT, buffer, capacity, nullptr);
    SetLastError(systemError);
    if (n == 0) {
        buffer[0] = '\0';
        return 0;
    }
    while (n > 0 && IsTrimmed(buffer[n - 1])) {
        buffer[--n] = '\0';
    }
    return static_cast<INT>(n);
}
