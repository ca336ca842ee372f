/*
 * Decides whether a name sent by the other side can serve as a single Windows file name, and gives
 * the reason when it cannot. CheckReceivedName runs its tests in a fixed order and returns at the
 * first hit, so a name with several faults reports just one. Byte scans come first, then
 * MeasureUtf8 checks the encoding and supplies the UTF-16 length for the size limit. The name
 * itself is never altered.
 */
#include "copy/copy_name.h"

#include <cstdint>

namespace rsh::copy {
namespace {

// Counts UTF-16 units of valid UTF-8; false for overlong forms, surrogates,
// values past U+10FFFF and cut sequences.
bool MeasureUtf8(std::string_view text, std::size_t& units) {
    units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t value = 0;
        if (lead < 0x80) {
            length = 1;
            value = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            value = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            value = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            value = lead & 0x07u;
        } else {
            // Reached by stray continuation bytes, by leads above 0xF4, and by 0xC0 and 0xC1,
            // which could only begin overlong forms. That is why the overlong test below has no
            // two-byte case.
            return false;
        }
        // Must precede the loop, which reads the continuation bytes without a bounds check.
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u) {
                return false;
            }
            // E2 82 AC gives 0x02, then 0x82, then 0x20AC.
            value = (value << 6) | (next & 0x3Fu);
        }
        // E0 80 AF would decode to 0x2F, a '/' that the byte scan for separators cannot see; it
        // falls below 0x800 and is refused.
        if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
            (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        // Values from 0x10000 take a surrogate pair in UTF-16.
        units += value >= 0x10000 ? 2 : 1;
        i += length;
    }
    return true;
}

// Folds ASCII letters only, so the result does not depend on the locale.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Upper(a[i]) != Upper(b[i])) {
            return false;
        }
    }
    return true;
}

// Windows takes a device name before any extension and ignores blanks
// after it: "nul", "NUL.txt", "Com1 .log" all open a device.
bool IsReservedName(std::string_view name) {
    // Cuts at the first dot, not the last: "NUL.tar.gz" is tested as "NUL". Without a dot the
    // whole name is the base.
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') {
        base.remove_suffix(1);
    }
    static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (std::string_view device : kDevices) {
        if (EqualsIgnoringCase(base, device)) {
            return true;
        }
    }
    // A port name needs something after its three letters, so plain "COM" passes. The check also
    // keeps substr(3) within range.
    if (base.size() < 4) {
        return false;
    }
    const std::string_view prefix = base.substr(0, 3);
    if (!EqualsIgnoringCase(prefix, "COM") && !EqualsIgnoringCase(prefix, "LPT")) {
        return false;
    }
    const std::string_view number = base.substr(3);
    // COM0-9, and the superscript digits that Windows counts as well.
    if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') {
        return true;
    }
    // Each is one superscript digit in two UTF-8 bytes. "COM10" also has a two-byte number but
    // matches none, so it is not reserved.
    return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

NameFault CheckReceivedName(std::string_view name) {
    if (name.empty()) {
        return NameFault::kEmpty;
    }
    if (name == "." || name == "..") {
        return NameFault::kDots;
    }
    // A full pass of its own, so "a:b/c" is reported for its separator and not for the colon
    // before it.
    for (const char c : name) {
        if (c == '/' || c == '\\') {
            return NameFault::kSeparator;
        }
    }
    for (const char c : name) {
        if (c == ':') {
            return NameFault::kDriveOrStream;
        }
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and every
        // non-ASCII name would be refused here.
        if (static_cast<unsigned char>(c) < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' ||
            c == '*') {
            return NameFault::kForbiddenChar;
        }
    }
    std::size_t units = 0;
    if (!MeasureUtf8(name, units)) {
        return NameFault::kBadEncoding;
    }
    // The limit counts UTF-16 units, not bytes: a name of 100 three-byte characters measures 100,
    // not 300.
    if (units > kMaxNameUnits) {
        return NameFault::kTooLong;
    }
    // Windows path handling drops trailing dots and spaces, so "a.txt." would end up as "a.txt".
    // back() relies on the empty name having been refused above.
    if (name.back() == '.' || name.back() == ' ') {
        return NameFault::kTrailingDotSpace;
    }
    if (IsReservedName(name)) {
        return NameFault::kReservedName;
    }
    return NameFault::kNone;
}

// Returns string literals, so the caller never frees them. The return after the switch covers a
// value outside the listed faults.
const char* DescribeNameFault(NameFault fault) {
    switch (fault) {
    case NameFault::kNone:
        return "a safe name";
    case NameFault::kEmpty:
        return "an empty name";
    case NameFault::kDots:
        return "a name of dots only";
    case NameFault::kSeparator:
        return "a name with a path separator";
    case NameFault::kDriveOrStream:
        return "a name with a drive, device or stream colon";
    case NameFault::kForbiddenChar:
        return "a name with characters Windows file names cannot hold";
    case NameFault::kTrailingDotSpace:
        return "a name ending in a dot or space";
    case NameFault::kReservedName:
        return "a reserved device name";
    case NameFault::kBadEncoding:
        return "a name that is not UTF-8";
    case NameFault::kTooLong:
        return "a name too long for Windows";
    }
    return "an unsafe name";
}

}  // namespace rsh::copy
