// The control lines of the rcp protocol, as the source side sends them:
//   C<mode> <size> <name>   a file of `size` bytes follows
//   D<mode> <size> <name>   a folder begins (the size is meaningless)
//   E                       the folder ends
//   T<mtime> <usec> <atime> <usec>   times of the next file or folder
//   0x01<text>              a warning: the transfer goes on
//   0x02<text>              a fatal error: the transfer ends
// Each line is given without its LF. Plain text in, fields out: no system
// calls, so the fuzzer builds natively.
#pragma once

#include <cstdint>
#include <string_view>

namespace rsh::copy {

// The longest control line read; BSD rcp's own buffer is smaller.
inline constexpr std::size_t kMaxLineLength = 4096;

enum class LineKind { kFile, kFolder, kEndFolder, kTimes, kWarning, kFatal };

struct ControlLine {
    LineKind kind = LineKind::kWarning;
    std::uint32_t mode = 0;       // C, D: the permission bits, at most 07777
    std::uint64_t size = 0;       // C: the byte count
    std::int64_t modified = 0;    // T: seconds since 1970
    std::int64_t accessed = 0;    // T
    std::string_view name;        // C, D: the name as sent (checked elsewhere)
    std::string_view text;        // warnings and errors: the other side's words
};

// False for a line that is none of the above or has a malformed field: a
// mode that is not four octal digits, a number with a sign, leading blanks
// or more digits than it can hold, microseconds of a million or more, an
// empty name, anything after "E". `line` must outlive `out`.
bool ParseControlLine(std::string_view line, ControlLine& out);

}  // namespace rsh::copy
