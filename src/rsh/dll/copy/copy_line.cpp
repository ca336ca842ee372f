/*
 * Turns one rcp control line into a ControlLine, choosing the parser by the first byte. The field
 * helpers share one position in the line, moving left to right, and the first field that does not
 * fit ends the parse. The name and text are views into the caller's line, not copies. After false
 * the output is not to be used, as its kind may already be set.
 */
#include "copy/copy_line.h"

namespace rsh::copy {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A run of decimal digits ending at `end` or at a space; moves `at` past it.
bool TakeDecimal(std::string_view line, std::size_t& at, std::uint64_t limit, std::uint64_t& value) {
    const std::size_t start = at;
    value = 0;
    while (at < line.size() && IsDigit(line[at])) {
        const std::uint64_t digit = static_cast<std::uint64_t>(line[at] - '0');
        // Tested before multiplying, so the value cannot wrap. With a limit of 999999, 99999
        // followed by 9 passes (999990 / 10 = 99999), while 100000 followed by any digit fails.
        if (value > (limit - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
        ++at;
    }
    // No digits means failure, which is how signs and extra blanks are refused. Any other
    // character just stops the run, and the caller's next check rejects it.
    return at > start;
}

bool TakeSpace(std::string_view line, std::size_t& at) {
    if (at >= line.size() || line[at] != ' ') {
        return false;
    }
    ++at;
    return true;
}

// C and D: four octal digits, a space, a decimal size, a space, the name
// (which may hold spaces of its own).
bool ParseEntry(std::string_view line, ControlLine& out) {
    // Guarantees that the four mode digits exist before they are indexed.
    if (line.size() < 5) {
        return false;
    }
    std::uint32_t mode = 0;
    for (std::size_t i = 1; i <= 4; ++i) {
        if (line[i] < '0' || line[i] > '7') {
            return false;
        }
        // "0644" runs through 0, 6, 52 and 420.
        mode = mode * 8 + static_cast<std::uint32_t>(line[i] - '0');
    }
    std::size_t at = 5;
    std::uint64_t size = 0;
    // Only one space is taken before the name, so further ones belong to it. "C0644 12 " fails
    // because nothing follows.
    if (!TakeSpace(line, at) || !TakeDecimal(line, at, UINT64_MAX, size) || !TakeSpace(line, at) ||
        at >= line.size()) {
        return false;
    }
    out.kind = line[0] == 'C' ? LineKind::kFile : LineKind::kFolder;
    out.mode = mode;
    // A folder's size must still be a valid number, but its value is dropped.
    out.size = out.kind == LineKind::kFile ? size : 0;
    out.name = line.substr(at);
    return true;
}

bool ParseTimes(std::string_view line, ControlLine& out) {
    // This limit lets the seconds convert to int64_t unchanged.
    constexpr std::uint64_t kMaxSeconds = INT64_MAX;
    constexpr std::uint64_t kMaxMicroseconds = 999999;
    std::size_t at = 1;
    std::uint64_t modified = 0, modifiedUsec = 0, accessed = 0, accessedUsec = 0;
    // Microseconds are checked for form and range but not stored.
    if (!TakeDecimal(line, at, kMaxSeconds, modified) || !TakeSpace(line, at) ||
        !TakeDecimal(line, at, kMaxMicroseconds, modifiedUsec) || !TakeSpace(line, at) ||
        !TakeDecimal(line, at, kMaxSeconds, accessed) || !TakeSpace(line, at) ||
        !TakeDecimal(line, at, kMaxMicroseconds, accessedUsec) || at != line.size()) {
        return false;
    }
    out.kind = LineKind::kTimes;
    out.modified = static_cast<std::int64_t>(modified);
    out.accessed = static_cast<std::int64_t>(accessed);
    return true;
}

}  // namespace

bool ParseControlLine(std::string_view line, ControlLine& out) {
    // Clears fields left from a previous line, such as times or a name.
    out = ControlLine{};
    if (line.empty() || line.size() > kMaxLineLength) {
        return false;
    }
    switch (line[0]) {
    case 'C':
    case 'D':
        return ParseEntry(line, out);
    case 'E':
        out.kind = LineKind::kEndFolder;
        return line.size() == 1;
    case 'T':
        return ParseTimes(line, out);
    case '\x01':
    case '\x02':
        out.kind = line[0] == '\x01' ? LineKind::kWarning : LineKind::kFatal;
        out.text = line.substr(1);
        return true;
    default:
        return false;
    }
}

}  // namespace rsh::copy
