// vmrsh splits its command line itself (the shell's library would bring the
// window system's with it); the system's CommandLineToArgvW is the oracle
// for every line of the table, quoting corners included.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "command_line.h"

namespace {

// Holds SplitCommandLine against a split made by Windows itself: each line of the table goes
// through both, and the two argument vectors must be equal, so the table carries no expected
// results. SystemSplit copies the system's array into strings the test owns, and Describe renders
// a vector for the failure message.
std::vector<std::wstring> SystemSplit(const wchar_t* line) {
    std::vector<std::wstring> args;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(line, &count);
    if (argv == nullptr) {
        return args;
    }
    for (int i = 0; i < count; ++i) {
        args.emplace_back(argv[i]);
    }
    LocalFree(argv);
    return args;
}

std::string Describe(const std::vector<std::wstring>& args) {
    std::string text;
    for (const std::wstring& arg : args) {
        // Brackets keep empty arguments visible: p and an empty argument print as [p][].
        text += "[";
        for (wchar_t c : arg) {
            text += c < 0x80 ? static_cast<char>(c) : '?';
        }
        text += "]";
    }
    return text;
}

TEST(CommandLine, SplitsAsTheSystemDoes) {
    // Past the program name, backslashes are special only before a quote: an even run is halved
    // and the quote opens or closes, an odd run is halved and the quote is literal. So p a\\"b c"
    // gives a\b c, and p a\\\"b gives a\"b.
    const wchar_t* lines[] = {
        L"vmrsh.exe",
        L"vmrsh.exe host true",
        L"vmrsh.exe   host \t true  ",
        L"\"C:\\Program Files\\vmrsh\\vmrsh.exe\" -l user host \"echo a  b\"",
        L"\"C:\\dir with space\\\" next",
        L"\"quoted\"glued rest",
        L"C:\\tools\\vmrsh.exe\\ a",
        L"p \"\"",
        L"p \"\" \"\" x",
        L"p a\\\\b\\\\\\c",
        L"p a\\\"b",
        L"p a\\\\\"b c\"",
        L"p a\\\\\\\"b",
        L"p \"a b\\\\\"",
        L"p \\\"a\\\"",
        L"p \"a\"\"b\"",
        L"p \"\"\"a\"\"\"",
        L"p \"\"\"\"\"\"",
        L"p \"a\"\"\"b",
        L"p a\"b\"c",
        L"p \"unterminated quote",
        L"p \"ends in a backslash\\",
        L"p 'single quotes' stay",
        L"p -P PASS host \"for i in 1 2; do echo \\\"$i\\\"; done\"",
        L"p caf\u00e9 \u65e5\u672c",
    };
    for (const wchar_t* line : lines) {
        const std::vector<std::wstring> expected = SystemSplit(line);
        const std::vector<std::wstring> got = SplitCommandLine(line);
        EXPECT_EQ(got, expected) << "line " << Describe({line}) << ": got " << Describe(got) << ", system "
                                 << Describe(expected);
    }
}

TEST(CommandLine, NullLineIsNoArguments) { EXPECT_TRUE(SplitCommandLine(nullptr).empty()); }

}  // namespace
