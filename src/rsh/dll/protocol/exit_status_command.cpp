// rand_s (the system's random source, through the C runtime) is declared
// only with this, before any standard header.
#define _CRT_RAND_S
#include <stdlib.h>

#include "protocol/exit_status_command.h"

#include <cstring>
#include <string>

namespace rsh {
namespace {

constexpr char kPrefix[] = "( eval '";
constexpr char kMiddle[] = "' ); echo \"";
constexpr char kSuffix[] = "$?\"";
constexpr char kQuotedQuote[] = "'\\''";  // closes the word, a quoted ', opens it again
constexpr char kMarkerStart[] = "vmrsh-exit-";
constexpr size_t kRandomWords = 4;  // 4 x 32 bits
static_assert(sizeof(kMarkerStart) - 1 + kRandomWords * 8 + 1 == kExitMarkerLength);

constexpr size_t Length(const char* text) { return std::char_traits<char>::length(text); }

}  // namespace

size_t ExitStatusCommandLength(LPCSTR command) {
    size_t length = Length(kPrefix) + Length(kMiddle) + kExitMarkerLength + Length(kSuffix);
    for (const char* c = command; *c != '\0'; ++c) {
        length += *c == '\'' ? Length(kQuotedQuote) : 1;
    }
    return length;
}

bool DrawExitStatusMarker(ExitStatusState& state) {
    static constexpr char kHex[] = "0123456789abcdef";
    state = ExitStatusState{};
    char* out = state.marker;
    std::memcpy(out, kMarkerStart, Length(kMarkerStart));
    out += Length(kMarkerStart);
    for (size_t word = 0; word < kRandomWords; ++word) {
        unsigned int value = 0;
        if (rand_s(&value) != 0) {
            return false;
        }
        for (int shift = 28; shift >= 0; shift -= 4) {
            *out++ = kHex[(value >> shift) & 0xFu];
        }
    }
    *out = ':';
    state.enabled = true;
    return true;
}

void WrapForExitStatus(LPCSTR command, const ExitStatusState& state, char* out, size_t size) {
    char* const end = out + size - 1;
    auto put = [&](const char* text, size_t length) {
        const size_t fits = length < static_cast<size_t>(end - out) ? length : static_cast<size_t>(end - out);
        std::memcpy(out, text, fits);
        out += fits;
    };
    put(kPrefix, Length(kPrefix));
    for (const char* c = command; *c != '\0'; ++c) {
        if (*c == '\'') {
            put(kQuotedQuote, Length(kQuotedQuote));
        } else {
            put(c, 1);
        }
    }
    put(kMiddle, Length(kMiddle));
    put(state.marker, kExitMarkerLength);
    put(kSuffix, Length(kSuffix));
    *out = '\0';
}

}  // namespace rsh
