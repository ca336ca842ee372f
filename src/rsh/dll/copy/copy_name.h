// Whether a name that the other side of a copy sent may become the name of a
// file or folder here. The server is not trusted: a name is one component
// that Windows stores as it is, so that writing it can never reach outside
// the folder it is written into nor open a device.
// Plain text in, a verdict out: no system calls, so the fuzzer builds natively.
#pragma once

#include <string_view>

namespace rsh::copy {

enum class NameFault {
    kNone,
    kEmpty,            // ""
    kDots,             // "." or ".."
    kSeparator,        // '/' or '\\' anywhere
    kDriveOrStream,    // ':' (a drive "C:", a device "\\.\", a stream "f:s")
    kForbiddenChar,    // control characters and < > " | ? *
    kTrailingDotSpace, // Windows drops them: "a." would become "a"
    kReservedName,     // CON, PRN, AUX, NUL, COM0-9, LPT0-9 (also with an extension)
    kBadEncoding,      // not UTF-8
    kTooLong,          // over 255 UTF-16 units
};

// The longest name Windows keeps in one path component, in UTF-16 units.
inline constexpr std::size_t kMaxNameUnits = 255;

// kNone when `name` (UTF-8, as on the wire) is safe to create.
NameFault CheckReceivedName(std::string_view name);

// A few words on the fault, for messages.
const char* DescribeNameFault(NameFault fault);

}  // namespace rsh::copy
