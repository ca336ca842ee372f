// Host-name syntax: letters, digits, "-" and "." in labels of at most 63
// characters, plus well-formed UTF-8 when names can be converted by IDN.
#include "net/host_name_rules.h"

namespace rsh {
namespace {

bool IsHostNameChar(unsigned char c) {
    return c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsContinuation(unsigned char c) { return (c & 0xC0u) == 0x80u; }

// Continuation bytes that must follow a lead byte; -1 for a byte that
// cannot begin a sequence (stray continuation, F8 to FF, plain ASCII).
int ContinuationCount(unsigned char lead) {
    if (lead >= 0xF0u && lead <= 0xF7u) {
        return 3;
    }
    if (lead >= 0xE0u && lead <= 0xEFu) {
        return 2;
    }
    if (lead >= 0xC0u && lead <= 0xDFu) {
        return 1;
    }
    return -1;
}

}  // namespace

std::size_t BoundedLength(const char* text, std::size_t limit) {
    std::size_t length = 0;
    while (length < limit && text[length] != '\0') {
        ++length;
    }
    return length;
}

int CheckHostNameText(const char* name, bool idnAvailable) {
    if (name == nullptr) {
        return 0;
    }
    // One byte past the longest name tells "too long" from "fits".
    const std::size_t length = BoundedLength(name, kHostTextMaxLength + 1);
    if (length < kMinHostNameLength || length > kHostTextMaxLength) {
        return 0;
    }
    if (name[0] == '-' || name[0] == '.') {
        return 0;
    }
    std::size_t label = 0;
    std::size_t i = 0;
    while (i < length) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (IsHostNameChar(c)) {
            label = c == '.' ? 0 : label + 1;
            if (label > kMaxLabelLength) {
                return 0;
            }
            ++i;
            continue;
        }
        if (!idnAvailable) {
            return 0;
        }
        const int following = ContinuationCount(c);
        if (following < 0 || length - i <= static_cast<std::size_t>(following)) {
            return 0;
        }
        for (int k = 1; k <= following; ++k) {
            if (!IsContinuation(static_cast<unsigned char>(name[i + static_cast<std::size_t>(k)]))) {
                return 0;
            }
        }
        i += static_cast<std::size_t>(following) + 1;
    }
    return 1;
}

}  // namespace rsh
