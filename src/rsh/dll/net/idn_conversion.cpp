// Internationalized host names to their ASCII-compatible form through the
// platform's IDN functions ("normaliz.dll").
#include "net/host_name.h"

#include "net/host_name_rules.h"
#include "net/socket_api.h"

namespace rsh {
namespace {

constexpr UINT kCodePageUtf8 = 65001;
constexpr UINT kCodePageUsAscii = 20127;
// Each conversion step works in buffers of 255 characters, terminator included.
constexpr int kStepBufferSize = 255;
// No UTF-8 text longer than this can fit kStepBufferSize UTF-16 units; a
// longer one is refused without handing the platform an unbounded string.
constexpr std::size_t kLongestUsefulUtf8 = 3 * kStepBufferSize;

}  // namespace

int ConvertHostNameToAscii(const char* name, char* output) {
    if (output == nullptr) {
        return 0;
    }
    output[0] = '\0';
    const SocketApi& api = g_socketApi;
    if (name == nullptr || name[0] == '\0' || api.IdnToAscii == nullptr || api.IdnToNameprepUnicode == nullptr) {
        return 0;
    }
    const std::size_t nameLength = BoundedLength(name, kLongestUsefulUtf8 + 1);
    if (nameLength > kLongestUsefulUtf8) {
        return 0;
    }

    WCHAR wide[kStepBufferSize];
    const int wideLength =
        MultiByteToWideChar(kCodePageUtf8, 0, name, static_cast<int>(nameLength) + 1, wide, kStepBufferSize);
    if (wideLength <= 1) {
        return 0;
    }
    WCHAR prepared[kStepBufferSize];
    const int preparedLength = api.IdnToNameprepUnicode(0, wide, wideLength, prepared, kStepBufferSize);
    if (preparedLength <= 0 || (preparedLength == 1 && prepared[0] == L'\0')) {
        return 0;
    }
    WCHAR ascii[kStepBufferSize];
    const int asciiLength = api.IdnToAscii(0, prepared, preparedLength, ascii, kStepBufferSize);
    if (asciiLength <= 0) {
        return 0;
    }
    char narrow[kStepBufferSize];
    const int narrowLength =
        WideCharToMultiByte(kCodePageUsAscii, 0, ascii, asciiLength, narrow, kStepBufferSize, nullptr, nullptr);
    if (narrowLength <= 0) {
        return 0;
    }
    // The count includes the terminator when the platform kept it; either way
    // the text ends within the buffer.
    const std::size_t textLength = BoundedLength(narrow, static_cast<std::size_t>(narrowLength));
    if (textLength == 0 || textLength >= kHostTextSize) {
        return 0;
    }
    for (std::size_t i = 0; i < textLength; ++i) {
        output[i] = narrow[i];
    }
    output[textLength] = '\0';
    return static_cast<int>(textLength);
}

}  // namespace rsh
