// The rcp control lines and the check of received names, case by case: what
// a server may send and what it must not get away with.
#include <gtest/gtest.h>

#include <string>

#include "copy/copy_line.h"
#include "copy/copy_name.h"

using namespace rsh::copy;
using namespace std::string_literals;

namespace {

// The defaults let a row stop early. A refused line needs only the first three members, since the
// test compares nothing more for it, and a valid row leaves out the fields its kind of line
// doesn't carry, which are then expected to be zero or empty.
struct LineCase {
    const char* label;
    std::string line;
    bool valid;
    LineKind kind = LineKind::kWarning;
    std::uint32_t mode = 0;
    std::uint64_t size = 0;
    std::string name = {};
    std::int64_t modified = 0;
    std::int64_t accessed = 0;
};

// The first byte selects the kind. File and folder lines need exactly four octal digits, one
// space, a decimal size, one space and a name that isn't empty; everything after the second space
// belongs to the name, trailing spaces included. In a times line the first number is the
// modification time and the third the access time, and microseconds stop at 999999. The "too long"
// row exceeds kMaxLineLength by the eight characters of "C0644 1 ".
const LineCase kLines[] = {
    {"file", "C0644 5 a.txt", true, LineKind::kFile, 0644, 5, "a.txt"},
    {"empty file", "C0600 0 empty", true, LineKind::kFile, 0600, 0, "empty"},
    {"name with spaces", "C0644 1 a b  c ", true, LineKind::kFile, 0644, 1, "a b  c "},
    {"size over 4 GiB", "C0644 4294967297 big", true, LineKind::kFile, 0644, 4294967297ull, "big"},
    {"largest size", "C0644 18446744073709551615 x", true, LineKind::kFile, 0644, UINT64_MAX, "x"},
    {"size past 64 bits", "C0644 18446744073709551616 x", false},
    {"set-id bits", "C7777 1 x", true, LineKind::kFile, 07777, 1, "x"},
    {"folder", "D0755 0 dir", true, LineKind::kFolder, 0755, 0, "dir"},
    {"folder size ignored", "D0755 4096 dir", true, LineKind::kFolder, 0755, 0, "dir"},
    {"end", "E", true, LineKind::kEndFolder},
    {"end with more", "E x", false},
    {"times", "T1700000000 0 1600000000 999999", true, LineKind::kTimes, 0, 0, "", 1700000000, 1600000000},
    {"times microseconds too large", "T1 1000000 2 0", false},
    {"times short", "T1 0 2", false},
    {"times trailing", "T1 0 2 0 ", false},
    {"times negative", "T-1 0 2 0", false},
    {"mode three digits", "C644 1 x", false},
    {"mode not octal", "C0648 1 x", false},
    {"mode five digits", "C06440 1 x", false},
    {"size signed", "C0644 -1 x", false},
    {"size plus", "C0644 +1 x", false},
    {"size missing", "C0644  x", false},
    {"double space before size", "C0644  1 x", false},
    {"no name", "C0644 1 ", false},
    {"no name or space", "C0644 1", false},
    {"size hex", "C0644 0x10 x", false},
    {"empty line", "", false},
    {"unknown kind", "X0644 1 x", false},
    {"shell output", "sh: 1: rcp: not found", false},
    {"lower-case kind", "c0644 1 x", false},
    {"warning", "\x01rcp: /nope: No such file or directory", true, LineKind::kWarning},
    {"fatal", "\x02rcp: protocol error", true, LineKind::kFatal},
    {"too long", "C0644 1 " + std::string(kMaxLineLength, 'a'), false},
};

class ControlLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(ControlLines, ParseAsExpected) {
    const LineCase& c = GetParam();
    ControlLine line;
    // A wrong verdict ends the test here, because the fields checked below mean nothing unless the
    // line was accepted.
    ASSERT_EQ(ParseControlLine(c.line, line), c.valid);
    if (!c.valid) return;
    // All the fields are compared for every accepted line, so a parser that leaves a stray value
    // in a field the line doesn't carry fails as well. A folder line with size 4096 must report
    // size 0.
    EXPECT_EQ(line.kind, c.kind);
    EXPECT_EQ(line.mode, c.mode);
    EXPECT_EQ(line.size, c.size);
    EXPECT_EQ(std::string(line.name), c.name);
    EXPECT_EQ(line.modified, c.modified);
    EXPECT_EQ(line.accessed, c.accessed);
    if (c.kind == LineKind::kWarning || c.kind == LineKind::kFatal) {
        // The text is the line without its leading kind byte: "\x02rcp: protocol error" must give
        // "rcp: protocol error".
        EXPECT_EQ(std::string(line.text), c.line.substr(1));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ControlLines, ::testing::ValuesIn(kLines),
                         [](const ::testing::TestParamInfo<LineCase>& param) {
                             std::string name;
                             for (const char ch : std::string(param.param.label)) {
                                 // Google Test accepts only letters, digits and underscores in
                                 // these names, so "size over 4 GiB" becomes "size_over_4_GiB".
                                 // Names must also be unique, so two labels may not differ in
                                 // punctuation alone. The cast is needed because isalnum is
                                 // undefined for negative char values.
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

// The name is a std::string so that a row can hold a null byte. That row needs the s suffix, as a
// plain literal would end at the null and test just "a".
struct NameCase {
    std::string name;
    NameFault fault;
};

// Where several faults apply, the row fixes which one is reported: "\\\\?\\C:\\evil" counts as a
// separator fault despite its '?' and ':', and "." as dots, not as a trailing dot. Device names
// are matched without regard to case on the part before the first dot, with trailing spaces
// ignored, so "NUL .txt" is refused while "COM10" and "nul_" pass. Length is counted in UTF-16
// units with a limit of 255: 253 letters and an emoji make 255 and pass, 254 and an emoji make 256
// and don't.
const NameCase kNames[] = {
    {"file.txt", NameFault::kNone},
    {"with space", NameFault::kNone},
    {".hidden", NameFault::kNone},
    {"...x", NameFault::kNone},
    {"\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt", NameFault::kNone},  // "été 日本.txt"
    {"\xF0\x9F\x98\x80", NameFault::kNone},                                // an emoji: two UTF-16 units
    {"CONSOLE", NameFault::kNone},
    {"COM10", NameFault::kNone},
    {"LPT", NameFault::kNone},
    {"nul_", NameFault::kNone},
    {std::string(255, 'a'), NameFault::kNone},
    {"", NameFault::kEmpty},
    {".", NameFault::kDots},
    {"..", NameFault::kDots},
    {"../evil", NameFault::kSeparator},
    {"..\\evil", NameFault::kSeparator},
    {"/etc/passwd", NameFault::kSeparator},
    {"a/b", NameFault::kSeparator},
    {"a\\b", NameFault::kSeparator},
    {"\\\\server\\share", NameFault::kSeparator},
    {"\\\\?\\C:\\evil", NameFault::kSeparator},
    {"\\\\.\\pipe\\x", NameFault::kSeparator},
    {"C:evil", NameFault::kDriveOrStream},
    {"C:", NameFault::kDriveOrStream},
    {"file:stream", NameFault::kDriveOrStream},
    {"file::$DATA", NameFault::kDriveOrStream},
    {"a<b", NameFault::kForbiddenChar},
    {"a>b", NameFault::kForbiddenChar},
    {"a\"b", NameFault::kForbiddenChar},
    {"a|b", NameFault::kForbiddenChar},
    {"a?b", NameFault::kForbiddenChar},
    {"a*b", NameFault::kForbiddenChar},
    {"a\tb", NameFault::kForbiddenChar},
    {"a\nb", NameFault::kForbiddenChar},
    {"a\x1b[31mred", NameFault::kForbiddenChar},
    {"a\0b"s, NameFault::kForbiddenChar},
    {"ends.", NameFault::kTrailingDotSpace},
    {"ends ", NameFault::kTrailingDotSpace},
    {". .", NameFault::kTrailingDotSpace},
    {"CON", NameFault::kReservedName},
    {"con", NameFault::kReservedName},
    {"PRN", NameFault::kReservedName},
    {"AUX", NameFault::kReservedName},
    {"NUL", NameFault::kReservedName},
    {"nul.txt", NameFault::kReservedName},
    {"NUL .txt", NameFault::kReservedName},
    {"COM1", NameFault::kReservedName},
    {"com9.log", NameFault::kReservedName},
    {"COM0", NameFault::kReservedName},
    {"LPT1", NameFault::kReservedName},
    {"lpt9.tar.gz", NameFault::kReservedName},
    {"COM\xC2\xB9", NameFault::kReservedName},
    {"CONIN$", NameFault::kReservedName},
    {"conout$.txt", NameFault::kReservedName},
    {"\xFF", NameFault::kBadEncoding},
    {"\xC0\xAF", NameFault::kBadEncoding},            // an overlong "/"
    {"\xE0\x80\xAF", NameFault::kBadEncoding},        // another overlong "/"
    {"\xED\xA0\x80", NameFault::kBadEncoding},        // a surrogate
    {"\xF4\x90\x80\x80", NameFault::kBadEncoding},    // past U+10FFFF
    {"\xE6\x97", NameFault::kBadEncoding},            // cut short
    {std::string(256, 'a'), NameFault::kTooLong},
    {std::string(253, 'a') + "\xF0\x9F\x98\x80", NameFault::kNone},    // 253 + 2 units
    {std::string(254, 'a') + "\xF0\x9F\x98\x80", NameFault::kTooLong},  // 254 + 2 units
};

class ReceivedNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ReceivedNames, AreCheckedAsExpected) {
    const NameCase& c = GetParam();
    // The casts to int make a failure print two plain numbers, and the message adds the
    // description of the fault actually found.
    EXPECT_EQ(static_cast<int>(CheckReceivedName(c.name)), static_cast<int>(c.fault))
        << "name \"" << c.name << "\": " << DescribeNameFault(CheckReceivedName(c.name));
}

// Without a name generator the tests are numbered by their place in kNames, so a row inserted in
// the middle shifts the numbers of those after it.
INSTANTIATE_TEST_SUITE_P(Table, ReceivedNames, ::testing::ValuesIn(kNames));

}  // namespace
