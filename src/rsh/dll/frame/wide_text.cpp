#include "frame/wide_text.h"

#include <algorithm>
#include <climits>

#include "frame/error_string.h"

namespace rsh {
namespace {

// One UTF-16 unit never needs more than 4 UTF-8 bytes.
constexpr size_t kUtf8BytesPerUnit = 4;

// The longest text an 8-bit getter produces (error texts are formatted
// into at most this much). A wide caller's larger buffer needs no larger
// scratch, and an enormous capacity then costs no enormous allocation.
constexpr INT kMaxNarrowCapacity = kMaxFormattedText;

}  // namespace

template <>
ConvertedText<char>::ConvertedText(const wchar_t* source) {
    if (source == nullptr) {
        return;
    }
    SystemErrorKeeper keeper;
    const size_t units = static_cast<size_t>(lstrlenW(source)) + 1;
    if (units > INT_MAX / kUtf8BytesPerUnit) {
        return;
    }
    const int capacity = static_cast<int>(units * kUtf8BytesPerUnit);
    char* out = storage_.Reserve(static_cast<size_t>(capacity));
    if (out != nullptr && WideCharToMultiByte(CP_UTF8, 0, source, -1, out, capacity, nullptr, nullptr) > 0) {
        text_ = out;
    }
}

template <>
ConvertedText<wchar_t>::ConvertedText(const char* source) {
    if (source == nullptr) {
        return;
    }
    SystemErrorKeeper keeper;
    // A byte never becomes more than one UTF-16 unit.
    const int capacity = lstrlenA(source) + 1;
    if (capacity <= 0) {
        return;
    }
    wchar_t* out = storage_.Reserve(static_cast<size_t>(capacity));
    if (out != nullptr && MultiByteToWideChar(CP_UTF8, 0, source, -1, out, capacity) > 0) {
        text_ = out;
    }
}

INT CopyUtf8ToWide(LPCSTR text, LPWSTR buffer, INT capacity) {
    const WideText wide = WideFromUtf8(text);
    if (wide.get() == nullptr) {
        buffer[0] = L'\0';
        return 0;
    }
    lstrcpynW(buffer, wide.get(), capacity);
    return lstrlenW(buffer);
}

NarrowScratch::NarrowScratch(INT capacity) : capacity_(std::min(capacity, kMaxNarrowCapacity)) {
    data_ = storage_.Reserve(static_cast<size_t>(capacity_) + 1);
}

}  // namespace rsh
