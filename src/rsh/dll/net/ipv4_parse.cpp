// Numeric IPv4 text for socket libraries that cannot parse it themselves.
// Leading zeros are plain decimal: "010" is ten, never octal eight.
#include "net/host_name_rules.h"

namespace rsh {
namespace {

bool IsTerminator(char c) { return c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Digit value in `base`, or -1 when `c` ends the part.
int DigitValue(char c, std::uint32_t base) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (base == 16 && c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (base == 16 && c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::uint32_t ParseIPv4Value(const char* text) {
    if (text == nullptr) {
        return kIPv4None;
    }
    std::uint32_t parts[3] = {};
    std::size_t stored = 0;
    const char* p = text;
    std::uint32_t value = 0;
    for (;;) {
        std::uint32_t base = 10;
        value = 0;
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            base = 16;
            p += 2;
        } else if (p[0] == '0') {
            ++p;
        }
        for (int digit = DigitValue(*p, base); digit >= 0; digit = DigitValue(*p, base)) {
            value = value * base + static_cast<std::uint32_t>(digit);  // wraps, as documented
            ++p;
        }
        if (*p != '.') {
            break;
        }
        if (value > 0xFFu || stored >= 3) {
            return kIPv4None;
        }
        parts[stored++] = value;
        ++p;
    }
    if (!IsTerminator(*p)) {
        return kIPv4None;
    }
    switch (stored) {
    case 0:
        return value;
    case 1:
        if (value > 0xFFFFFFu) {
            return kIPv4None;
        }
        return (parts[0] << 24) | value;
    case 2:
        if (value > 0xFFFFu) {
            return kIPv4None;
        }
        return (parts[0] << 24) | (parts[1] << 16) | value;
    default:
        if (value > 0xFFu) {
            return kIPv4None;
        }
        return (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | value;
    }
}

}  // namespace rsh
