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
    if (lpszError != nullptr) {
        if (nMaxLength <= 0) {
            return 0;
        }
        lpszError[0] = '\0';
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

    // The texts are stored with their line ends. Formatting into scratch
    // space first means a caller who asked for the length and added one for
    // the terminator gets the text, although the line end would not fit.
    char scratch[kScratchCapacity];
    char* buffer = scratch;
    DWORD n = FormatMessageA(kFormatFlags, rsh::g_frame.moduleHandle.load(), dwError, LANG_USER_DEFAULT, scratch,
                             kScratchCapacity, nullptr);
    if (n == 0 && lpszError != nullptr && nMaxLength > kScratchCapacity) {
        // A text too long for the scratch space (no text of the library is)
        // is formatted in the caller's larger buffer.
        buffer = lpszError;
        const INT capacity = nMaxLength < rsh::kMaxFormattedText ? nMaxLength : rsh::kMaxFormattedText;
        n = FormatMessageA(kFormatFlags, rsh::g_frame.moduleHandle.load(), dwError, LANG_USER_DEFAULT, buffer,
                           static_cast<DWORD>(capacity), nullptr);
    }
    SetLastError(systemError);
    if (n == 0) {
        if (lpszError != nullptr) {
            lpszError[0] = '\0';
        }
        return 0;
    }
    while (n > 0 && IsTrimmed(buffer[n - 1])) {
        buffer[--n] = '\0';
    }
    if (lpszError == nullptr || buffer == lpszError) {
        return static_cast<INT>(n);
    }
    if (n >= static_cast<DWORD>(nMaxLength)) {
        return 0;  // the buffer is left holding the empty string
    }
    CopyMemory(lpszError, scratch, n + 1);
    return static_cast<INT>(n);
}
